// datajs (the JavaScript OData client) reads a feed, an entry and a batch answer of the sample
// service. Usage: node read.js http://127.0.0.1:PORT/svc/   (datajs and @xmldom/xmldom must be
// resolvable through NODE_PATH). Prints "ok" and exits 0 when every check holds.
'use strict';
const { DOMParser, XMLSerializer } = require('@xmldom/xmldom');
global.window = global;
global.DOMParser = DOMParser;
global.XMLSerializer = XMLSerializer;
// datajs builds request documents through document.implementation, as in a browser, and sets
// attribute values through nodeValue, which a browser's DOM aliases to value; xmldom does not.
const { DOMImplementation } = require('@xmldom/xmldom');
const implementation = new DOMImplementation();
global.document = {
    implementation: {
        createDocument(ns, name, doctype) {
            const doc = implementation.createDocument(ns, name, doctype);
            const createAttributeNS = doc.createAttributeNS.bind(doc);
            doc.createAttributeNS = (attrNs, qualifiedName) => {
                const attr = createAttributeNS(attrNs, qualifiedName);
                let text = '';
                const alias = { get() { return text; }, set(v) { text = v; }, configurable: true };
                Object.defineProperty(attr, 'value', alias);
                Object.defineProperty(attr, 'nodeValue', alias);
                return attr;
            };
            return doc;
        },
    },
};
require('datajs');
const OData = global.OData;
const base = process.argv[2];

// datajs asks its http client for a request and receives a response record; node's fetch
// stands in for XMLHttpRequest.
const canonical = { 'content-type': 'Content-Type', 'dataserviceversion': 'DataServiceVersion', location: 'Location' };
const httpClient = {
    request(request, success, error) {
        fetch(request.requestUri, { method: request.method || 'GET', headers: request.headers, body: request.body })
            .then(async (r) => {
                const headers = {};
                r.headers.forEach((v, k) => { headers[canonical[k] || k] = v; });
                const response = { requestUri: request.requestUri, statusCode: r.status, statusText: r.statusText, headers, body: await r.text() };
                if (r.status >= 200 && r.status < 300) success(response);
                else error({ message: 'HTTP ' + r.status, response });
            })
            .catch((e) => error({ message: String(e) }));
        return { abort() {} };
    },
};
OData.defaultHttpClient = httpClient;
// The service speaks Atom only (JSON is refused with 415), so the parts of a batch go as Atom.
OData.batchHandler.partHandler = OData.atomHandler;

const failures = [];
function check(what, got, want) {
    if (got !== want) failures.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}
function read(uri) {
    return new Promise((resolve, reject) => OData.read(base + uri, resolve, (e) => reject(new Error(uri + ': ' + e.message + ' ' + (e.response ? e.response.body : '')))));
}
function request(req, handler) {
    return new Promise((resolve, reject) => OData.request(req, resolve, (e) => reject(new Error(e.message)), handler));
}

(async () => {
    await fetch(base + 'ResetData', { method: 'POST', body: '' });
    const feed = await read('Products?$orderby=ProductID&$top=3&$inlinecount=allpages');
    check('feed size', feed.results.length, 3);
    check('feed count', Number(feed.__count), 20);
    check('feed name', feed.results[1].Name, 'Chang');
    check('feed decimal', feed.results[0].Price, '18.00');
    check('feed int32', feed.results[0].Rating, 4);
    check('feed boolean', feed.results[2].InStock, false);
    check('feed null', feed.results[1].Description, null);
    check('feed datetime', feed.results[0].ReleaseDate.toISOString(), '2005-01-01T09:30:00.000Z');
    check('feed uri', feed.results[0].__metadata.uri, base + 'Products(1)');
    check('feed type', feed.results[0].__metadata.type, 'SampleModel.Product');

    const entry = await read('Suppliers(5)');
    check('entry name', entry.Name, '東京食品');
    check('entry complex', entry.Address.City, '東京');
    check('entry complex null', entry.Address.Region, '東京都');
    check('entry navigation', entry.Products.__deferred.uri, base + 'Suppliers(5)/Products');

    const batch = await request({
        requestUri: base + '$batch',
        method: 'POST',
        data: { __batchRequests: [
            { requestUri: 'Categories(1)', method: 'GET' },
            { __changeRequests: [
                { requestUri: 'Categories(1)', method: 'MERGE', data: { __metadata: { type: 'SampleModel.Category' }, Name: 'Getränke neu' } },
            ] },
            { requestUri: 'Categories(1)', method: 'GET' },
        ] },
    }, OData.batchHandler);
    const parts = batch.__batchResponses;
    check('batch parts', parts.length, 3);
    check('batch read', parts[0].data && parts[0].data.Name, 'Getränke');
    // datajs trips over a 204 part without Content-Type (it does the same with WCF's own
    // answers); a refused part would carry "HTTP request failed". The read after it shows the effect.
    check('batch change', parts[1].__changeResponses && parts[1].__changeResponses.length, 1);
    check('batch change not refused', parts[1].__changeResponses[0].message !== 'HTTP request failed', true);
    check('batch read after change', parts[2].data && parts[2].data.Name, 'Getränke neu');

    if (failures.length) {
        console.log(failures.join('\n'));
        process.exit(1);
    }
    console.log('ok');
})().catch((e) => {
    console.log('error: ' + e.message);
    process.exit(1);
});
