// datajs (the JavaScript OData client) reading the same realistic feed as bench/atom_feed.cpp,
// under node with @xmldom/xmldom as its DOM parser. Prints one JSON object per feed size:
// the median parse time over the repetitions and the peak memory the parse added.
//
//   node datajs_feed.js <node_modules dir> <entries> [<entries> ...]
// Each size runs in a child process of its own, so its peak RSS is its own.
'use strict';
const { execFileSync } = require('child_process');
const path = require('path');

// The realistic feed of bench/RealisticFeed.h, byte for byte (the runner compares the length).
const PROPERTIES = [
    ['ID', 'Edm.Int32'], ['Name', 'Edm.String'], ['Description', 'Edm.String'],
    ['Price', 'Edm.Decimal'], ['Rating', 'Edm.Int32'], ['Created', 'Edm.DateTime'],
    ['Modified', 'Edm.DateTimeOffset'], ['Active', 'Edm.Boolean'], ['Code', 'Edm.Guid'],
    ['Weight', 'Edm.Double'], ['Stock', 'Edm.Int64'], ['City', 'Edm.String'],
    ['Country', 'Edm.String'], ['Notes', 'Edm.String'], ['Discount', 'Edm.Single'],
    ['Shipped', 'Edm.DateTime'], ['Phone', 'Edm.String'], ['Email', 'Edm.String'],
    ['Level', 'Edm.Int32'], ['Comment', 'Edm.String'],
];

function value(entry, property) {
    switch (property) {
        case 0: return String(entry);
        case 1: return 'Produkt Nr. ' + entry + ' \u00e4\u00f6\u00fc \u65e5\u672c';
        case 2: return 'A &lt;very&gt; fine product &amp; more: "quoted" \'single\' \u20ac ' +
            'x'.repeat(60) + ' Sm\u00f8rrebr\u00f8d ' + (entry * 7);
        case 3: return (entry % 1000) + '.2500';
        case 4: return String(entry % 5);
        case 5: return '2011-03-0' + (1 + entry % 9) + 'T12:13:14';
        case 6: return '2012-06-16T23:10:59.125+02:00';
        case 7: return entry % 2 ? 'true' : 'false';
        case 8: return 'c1a7f0e2-3b4d-4e5f-8a9b-' + (100000000000 + entry);
        case 9: return entry + '.125';
        case 10: return String(9000000000 + entry);
        case 11: return 'K\u00f8benhavn';
        case 12: return 'Danmark';
        case 13: return '';
        case 14: return '0.15';
        case 15: return '';
        case 16: return '+45 3312 ' + (1000 + entry % 9000);
        case 17: return 'user' + entry + '@example.com';
        case 18: return String(entry % 10);
        default: return 'Line one&#13;\nline two &amp; three ' + 'y'.repeat(40);
    }
}

function generateFeed(entries) {
    const parts = [
        '<?xml version="1.0" encoding="utf-8" standalone="yes"?>\n' +
        '<feed xml:base="http://svc.example/Service.svc/" ' +
        'xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices" ' +
        'xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata" ' +
        'xmlns="http://www.w3.org/2005/Atom">\n' +
        '  <title type="text">Products</title>\n' +
        '  <id>http://svc.example/Service.svc/Products</id>\n' +
        '  <updated>2012-06-16T23:10:59Z</updated>\n' +
        '  <link rel="self" title="Products" href="Products" />\n'];
    for (let i = 0; i < entries; ++i) {
        const key = 'Products(' + i + ')';
        let s = '  <entry>\n    <id>http://svc.example/Service.svc/' + key + '</id>\n';
        s += '    <title type="text" />\n    <updated>2012-06-16T23:10:59Z</updated>\n';
        s += '    <author>\n      <name />\n    </author>\n';
        s += '    <link rel="edit" title="Product" href="' + key + '" />\n';
        for (const nav of ['Category', 'Supplier', 'Order_Details']) {
            s += '    <link rel="http://schemas.microsoft.com/ado/2007/08/dataservices/related/' + nav +
                '" type="application/atom+xml;type=' + (nav === 'Order_Details' ? 'feed' : 'entry') +
                '" title="' + nav + '" href="' + key + '/' + nav + '" />\n';
        }
        s += '    <category term="Bench.Product" ' +
            'scheme="http://schemas.microsoft.com/ado/2007/08/dataservices/scheme" />\n';
        s += '    <content type="application/xml">\n      <m:properties>\n';
        for (let p = 0; p < 20; ++p) {
            const [name, type] = PROPERTIES[p];
            const v = value(i, p);
            s += '        <d:' + name;
            if (type !== 'Edm.String') s += ' m:type="' + type + '"';
            s += v === '' ? ' m:null="true" />\n' : '>' + v + '</d:' + name + '>\n';
        }
        s += '      </m:properties>\n    </content>\n  </entry>\n';
        parts.push(s);
    }
    parts.push('</feed>\n');
    return parts.join('');
}

function repetitionsFor(entries) {
    return entries <= 1000 ? 15 : entries <= 10000 ? 5 : 3;
}

// One size, in this process: load datajs, parse the feed `repetitions` times.
function child(modules, entries) {
    const { DOMParser } = require(path.join(modules, '@xmldom/xmldom'));
    globalThis.window = globalThis;
    globalThis.DOMParser = DOMParser;
    require(path.join(modules, 'datajs'));
    const OData = globalThis.OData;
    const text = generateFeed(entries);
    const bytes = Buffer.byteLength(text, 'utf8');
    global.gc && global.gc();
    const baseRss = process.memoryUsage().rss;
    const times = [];
    let maxHeapDelta = 0;
    for (let r = 0; r < repetitionsFor(entries); ++r) {
        global.gc && global.gc();
        const heapBefore = process.memoryUsage().heapUsed;
        const response = {
            statusCode: 200,
            headers: { 'Content-Type': 'application/atom+xml;type=feed', DataServiceVersion: '2.0' },
            body: text,
        };
        const start = process.hrtime.bigint();
        OData.atomHandler.read(response, {});
        const ns = Number(process.hrtime.bigint() - start);
        const results = response.data && response.data.results;
        if (!results || results.length !== entries) throw new Error('datajs read ' + (results && results.length) + ' entries');
        maxHeapDelta = Math.max(maxHeapDelta, process.memoryUsage().heapUsed - heapBefore);
        times.push(ns / 1e6);
    }
    times.sort((a, b) => a - b);
    const peakRss = process.resourceUsage().maxRSS * 1024;
    process.stdout.write(JSON.stringify({
        entries, bytes, repetitions: times.length, median_ms: times[Math.floor(times.length / 2)],
        peak_added_bytes: Math.max(peakRss - baseRss, maxHeapDelta), heap_after_parse_bytes: maxHeapDelta,
    }) + '\n');
}

if (process.argv[2] === '--child') {
    child(process.argv[3], Number(process.argv[4]));
} else {
    const modules = process.argv[2];
    for (const n of process.argv.slice(3)) {
        const out = execFileSync(process.execPath,
            ['--expose-gc', '--max-old-space-size=16384', __filename, '--child', modules, n],
            { encoding: 'utf8', maxBuffer: 1 << 20, stdio: ['ignore', 'pipe', 'inherit'] });
        process.stdout.write(out);
    }
}
