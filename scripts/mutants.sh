#!/usr/bin/env bash
# Changes the library one small step at a time and checks that a test notices each change:
#
#   bash scripts/mutants.sh             every mutant below
#   bash scripts/mutants.sh ID...       only these
#   bash scripts/mutants.sh --list      the mutants, without building anything
#
# Each mutant is one exact piece of text in one file and what it becomes. The tree is copied to
# a scratch folder (.cache/mutants/, the working tree's files as they are, never the tracked
# files themselves), the mutant applied there, only the test targets it names built (the build
# folder is kept between runs), and the named tests run. A mutant is "caught" when those tests
# fail. A text that is not found exactly once is reported as "not applicable": the code it
# aimed at has moved or changed, and the mutant must be written again, not skipped.
#
# Tests that read ../shared (the corpus) need it: set KORVATH_SHARED_DIR when it lives elsewhere.
# Exit status: 0 when every mutant was caught, 1 otherwise.
set -euo pipefail
export LC_ALL=C # byte-wise text matching
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${KORVATH_MUTANTS_DIR:-$root/.cache/mutants}
shared=${KORVATH_SHARED_DIR:-$root/../shared}
jobs=${KORVATH_MUTANTS_JOBS:-$(nproc)}

# One block per mutant: id, what the change does, the file, the exact text and its replacement
# (an empty "to:" deletes the text), and one or more "test: TARGET GTEST_FILTER" lines naming
# the narrowest tests that must catch it.
read -r -d '' MUTANTS <<'EOF' || true
# Changes an outside review made that no test noticed at the time.
id: redirect-308
what: 308 is no longer followed as a redirect
file: src/transport/ConnectionRules.cpp
from: status == 307 || status == 308;
to:   status == 307;
test: test_transport CurlDelegateTest.EveryRedirectStatusIsFollowed

id: redirect-303
what: 303 is no longer followed as a redirect
file: src/transport/ConnectionRules.cpp
from: status == 302 || status == 303 ||
to:   status == 302 ||
test: test_transport CurlDelegateTest.EveryRedirectStatusIsFollowed

id: delimiter-mid-line
what: a batch delimiter is accepted in the middle of a line
file: src/transport/BatchCodec.cpp
from: if (at > 0 && text[at - 1] != Char('\n')) continue;
to:
test: test_transport BatchSplit.QuietResultsForOddAnswers

id: part-missing-dropped
what: an answer that ends before a request's part passes as success
file: src/core/ObjectContext.cpp
from: if (unanswered && error.message.empty()) {
to:   if (false && error.message.empty()) {
test: test_core ObjectContextTest.FailedPartsAreRecognisedByStatusAndUnreadableOnesDoNotStopTheRest

id: utf8-fast-path-u0080
what: the ASCII fast path of the UTF-8 encoder takes U+0080 as a raw byte
file: src/model/Text.cpp
from: while (i < text.size() && text[i] < 0x80) ++i;
to:   while (i < text.size() && text[i] <= 0x80) ++i;
test: test_model TextUtf8.RoundTripsAndStopsAtZero

id: utf8-lead-f5-f7
what: UTF-8 lead bytes F5 to F7 are decoded
file: src/model/Text.cpp
from: lead >= 0xF0 && lead <= 0xF4
to:   lead >= 0xF0 && lead <= 0xF7
test: test_model TextUtf8.InvalidSequencesBecomeReplacementCharacters

id: leap-year-400
what: leap years without the 400-year rule
file: src/model/Text.cpp
from: const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
to:   const bool leap = year % 4 == 0 && year % 100 != 0;
test: test_model TextDateTime.NormalisesReadableTexts

id: time-range-check
what: hours, minutes and seconds are not range-checked
file: src/model/Text.cpp
from: if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
to:   if (false) {
test: test_model TextDateTime.UnreadableTextsComeBackAsReceivedNeverAsTheClock

id: update-after-create
what: an update after a create of the same entity is not merged into it
file: src/core/Operation.cpp
from: return (pending.type == OperationType::Create || pending.type == OperationType::Update) &&
to:   return (pending.type == OperationType::Update) &&
test: test_core ObjectContextTest.TwoChangesOfOneEntityMakeOneUpdate

# Faults the suite has long caught, across the subsystems.
id: xml-escape-ampersand
what: "&" is written into element text unescaped
file: src/model/Text.cpp
from: out += u"&amp;";
to:   out += u"&";
test: test_model TextEscaping.XmlEscape

id: utf8-stops-at-nul
what: decoding no longer stops at a NUL byte
file: src/model/Text.cpp
from: if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
to:
test: test_model TextUtf8.RoundTripsAndStopsAtZero

id: header-case
what: response headers are looked up only in their exact case
file: src/transport/HttpTypes.cpp
from: if (equalsIgnoringAsciiCase(key, name)) return &value;
to:   if (key == name) return &value;
test: test_transport HeaderBlock.FindHeaderIgnoresCase

id: batch-crlf-before-delimiter
what: the CRLF in front of a batch delimiter is left out
file: src/transport/BatchCodec.cpp
from: if (!body.empty()) body.put(Wire::Crlf);
to:
test: test_transport BatchBuild.*

id: cookie-attributes-split
what: a cookie's attribute list is split into pairs of its own
file: src/transport/HttpRequestManager.cpp
from: splitText(*value, u";", 2)
to:   splitText(*value, u";", 0)
test: test_transport HttpRequestManagerTest.ConnectRecordsTheNormalisedServiceUrlAndTheCookies

id: path-blank-unescaped
what: a blank in a request path is sent as it is
file: src/transport/ConnectionRules.cpp
from: if (b <= 0x20 || b >= 0x7F || b == '#') {
to:   if (b < 0x20 || b >= 0x7F || b == '#') {
test: test_transport CurlDelegateTest.GetWithoutBodyAndPathsThatNeedEncoding

id: refused-batch-as-success
what: a batch answered with an error status is read as an answer
file: src/core/ObjectContext.cpp
from: if (!accepted || !multipart) {
to:   if (!multipart) {
test: test_core ObjectContextTest.TransportFailureAndRefusedBatchKeepThePendingList

id: link-change-repeat
what: a link change is dropped as a repeat even after another change of that link
file: src/core/ObjectContext.cpp
from: if (operation->isLinkChange() && operation->changesSameLinkAs(**it)) break;
to:
test: test_core ObjectContextTest.LinkChangesAreDroppedOnlyWhenTheyRepeatTheSameChange

id: partial-entity-put
what: an entity read in part counts as complete (PUT wipes the unread properties)
file: src/model/ODataObject.cpp
from: if (!parts->present.test(i)) return false;
to:
test: test_core ObjectContextTest.PartlyReadEntityIsUpdatedWithMerge

id: null-marker-value
what: m:null is taken as null whatever its value
file: src/atom/AtomParser.cpp
from: attribute(node, Space::Metadata, "null") == std::optional<std::string_view>("true");
to:   attribute(node, Space::Metadata, "null").has_value();
test: test_atom AtomParserTest.EmptyTextIsAValueOnlyForStrings

id: content-length-units
what: a part's Content-length counts UTF-16 units instead of UTF-8 bytes
file: src/atom/AtomCompiler.cpp
from: static_cast<int32_t>(toUtf8(payload).size())
to:   static_cast<int32_t>(payload.size())
test: test_atom AtomCompilerTest.ContentLengthCountsUtf8Bytes

id: to-many-navigation
what: a to-many navigation property reads as to-one
file: src/model/ObjectClass.cpp
from: if (association_->multiplicityOfRole(role) == u"*") return collectionName(type);
to:
test: test_metadata EdmxParser.ReadsFieldsWithTheFirstPropertyAndNavigationWinning

id: spn-empty-realm
what: a service principal with an empty realm ("HTTP/host@") is accepted
file: src/sso/ServicePrincipalPolicy.cpp
from: if (realm.empty() || realm.find(u'@') != std::u16string_view::npos) {
to:   if (realm.find(u'@') != std::u16string_view::npos) {
test: test_sso ServicePrincipalPolicy.AcceptsOnlyTheServiceHostOrAnAllowedName

# Faults mended recently (text escaping, date-times, batch answers, queries, call arguments,
# bounds on XML input): each fix is undone by one line.
id: lf-in-element-text
what: LF in element text is written as it is (a value can then hold a batch delimiter line)
file: src/model/Text.cpp
from: out += u"&#10;";
to:   out += u"\n";
test: test_model TextEscaping.XmlEscape

id: date-time-tail-dropped
what: the fraction and the offset of a date-time are dropped again
file: src/model/Text.cpp
from: std::u16string out = widen(buffer) + *tail;
to:   std::u16string out = widen(buffer);
test: test_model TextDateTime.NormalisesReadableTexts

id: one-xx-part-done
what: a batch part with a 1xx status passes as done
file: src/core/ObjectContext.cpp
from: return status >= 200 && status <= 299;
to:   return status >= 100 && status <= 299;
test: test_core ObjectContextTest.FailedPartsAreRecognisedByStatusAndUnreadableOnesDoNotStopTheRest

id: unclosed-answer-last-part
what: the last part of an answer without its closing delimiter is taken as whole
file: src/transport/BatchCodec.cpp
from: const bool maybeCut = !closed && i + 1 == parts.size();
to:   const bool maybeCut = false;
test: test_transport BatchSplit.QuietResultsForOddAnswers

id: execute-keeps-options
what: the query options of the last Execute stay on the set's builder
file: src/core/DataQueryService.cpp
from: options_.clear();
to:
test: test_core QueryAndCallTest.EachExecuteSendsOnlyTheOptionsGivenSinceTheLastOne

id: int16-argument-quoted
what: an Edm.Int16, Edm.Byte or Edm.SByte argument given as text goes out quoted
file: src/core/FunctionCall.cpp
from: if (declaredClass == nullptr) declaredClass = textHeldClass(declaredType);
to:
test: test_core CallArgumentLiteral.FormatsByTheDeclaredType

id: attribute-bound-off-by-one
what: an element with 1001 attributes reaches the parser
file: src/xml/XmlInput.cpp
from: if (++attributes > MaxAttributes) throw Exception(TooManyAttributes);
to:   if (++attributes > MaxAttributes + 1) throw Exception(TooManyAttributes);
test: test_xml XmlDocument.AttributesAndNamespacesInForceAreBounded

id: namespaces-counted-per-element
what: namespace declarations are counted per element, not as they are in force
file: src/xml/XmlInput.cpp
from: if (inScope_ + namespaces > MaxNamespacesInScope) throw Exception(TooManyNamespaces);
to:   if (namespaces > MaxNamespacesInScope) throw Exception(TooManyNamespaces);
test: test_xml XmlDocument.AttributesAndNamespacesInForceAreBounded

# Secrets kept out of the wire trace.
id: trace-keeps-userinfo
what: the password of a user:password@ URL is written into the wire trace
file: src/transport/WireTrace.cpp
from: redactUserinfo(kept);
to:
test: test_transport WireTraceTest.RedactsEverySecretAndKeepsTheRest

id: trace-keeps-cookie
what: a request's Cookie header is written into the wire trace in the clear
file: src/transport/WireTrace.cpp
from: std::string_view("Cookie"),
to:
test: test_transport WireTraceTest.RedactsEverySecretAndKeepsTheRest

# SAP Gateway's CSRF token, plain requests and tunnelling.
id: csrf-never-replayed
what: a change refused with X-CSRF-Token: Required is not replayed with a fresh token
file: src/transport/HttpRequestManager.cpp
from: !equalsIgnoringAsciiCase(*asked, Wire::CsrfRequired)) {
to:   true) {
test: test_transport CsrfTokenTest.ARefusedChangeIsSentAtMostTwiceHoweverTheFetchGoes

id: csrf-beside-host-token
what: the client's CSRF token goes out beside the one the host set
file: src/transport/HttpRequestManager.cpp
from: if (!tokenGiven && !csrfToken_.empty()
to:   if (!csrfToken_.empty()
test: test_transport CsrfTokenTest.ATokenTheHostSetIsTheOnlyOneSent

id: plain-reads-forgotten
what: a read batch refused as absent is retried as a plain GET, but the next read batches again
file: src/core/ObjectContext.cpp
from:             s.plainReads = true;
to:
test: test_e2e ServiceKinds.AServiceWithoutBatchIsReadByPlainGetsAfterOneRefusedBatch

id: separate-changes-past-failure
what: changes sent one request each go on after a failed one
file: src/core/ObjectContext.cpp
from:         if (!error.message.empty()) return;
to:
test: test_e2e ServiceKinds.ChangesGoOneRequestEachWhenAskedAndStopAtTheFirstFailure

id: tunnel-without-method
what: a tunnelled request goes as POST without X-HTTP-Method naming its method
file: src/transport/HttpRequestManager.cpp
from: tunnel[Header::MethodTunnel] = method;
to:
test: test_e2e ServiceKinds.MethodsOutsideABatchAreTunnelledThroughPost

id: change-on-its-own-resendable
what: a change sent outside a batch may be resent by the transport and is not flagged when its answer is lost
file: src/transport/HttpRequestManager.cpp
from: if (request.change) connection_->sendOnce();
to:   if (false) connection_->sendOnce();
test: test_transport HttpRequestManagerTest.AChangeOutsideABatchIsSentOnceAndFlaggedWhenItsAnswerIsLost

id: credentials-any-origin
what: the connection's credentials (Basic, ~/.netrc, Negotiate) go to every origin, not only the service's
file: src/transport/CurlDelegate.cpp
from:     return serviceOrigin_ && sameOrigin(target_, *serviceOrigin_);
to:       return serviceOrigin_.has_value();
test: test_transport CredentialOriginTest.CredentialsGoToTheServiceOriginOnly

id: direct-request-any-origin
what: a request outside a batch carries the bearer token and the host's headers to any origin
file: src/core/ObjectContext.cpp
from:     if (!goesToService(request.line, getEnv(EnvKey::ServiceUrl))) return;
to:
test: test_core ObjectContextTest.ABearerTokenAndTheHostsHeadersGoOnlyToTheServicesOrigin

id: userinfo-not-decoded
what: the service URL's user name and password are used without percent-decoding
file: src/core/ServiceCredentials.cpp
from:         if (text[i] != u'%') {
to:           if (true) {
test: test_auth BasicTest.CredentialsComeFromTheUrlTheEnvironmentOrNetrc

id: negotiate-not-answered
what: a 401 that asks for Negotiate is not answered with the user's ticket
file: src/transport/CurlDelegate.cpp
from:         if (named && asksForNegotiate()) {
to:           if (false) {
test: test_auth NegotiateTest.AUserWithATicketLogsInThroughTheLibraryAndTheTool

id: password-echoed
what: the tool's password prompt leaves the terminal's echo on
file: tools/cli/CredentialsPosix.cpp
from:         quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
to:
test: test_auth CliBasicTest.TheLeftOutPasswordIsAskedForOnTheTerminalWithoutEcho

id: password-in-process-list
what: a password given with --user stays in the process list
file: tools/cli/main.cpp
from:     KorvathCli::Credentials::HideFromProcessList(argc, argv);
to:
test: test_auth CliBasicTest.APasswordOnTheCommandLineLeavesTheProcessList
EOF

# ---- the scratch copy ----

sync_tree() {
    local src=$scratch/src
    mkdir -p "$src"
    # The files git knows (tracked, or new and not ignored), as they are in the working tree.
    (cd "$root" && git ls-files -co --exclude-standard) | sort >"$scratch/files"
    (cd "$src" && find . -type f -printf '%P\n') | sort >"$scratch/present"
    # Files that went away must go from the copy too: the test folders are globbed.
    comm -13 "$scratch/files" "$scratch/present" | while IFS= read -r f; do rm -f "$src/$f"; done
    while IFS= read -r f; do
        [ -f "$root/$f" ] || continue
        if ! cmp -s "$root/$f" "$src/$f"; then
            mkdir -p "$(dirname "$src/$f")"
            cp "$root/$f" "$src/$f" # a fresh time stamp, so the build sees the change
        fi
    done <"$scratch/files"
}

configure() {
    cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKORVATH_BUILD_BENCH=OFF -DKORVATH_BUILD_EXAMPLES=OFF -DKORVATH_SHARED_DIR="$shared" \
        >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
}

# ---- the mutant table ----

ids=() whats=() files=() froms=() tos=() tests=()
parse() {
    local line key value n=-1
    while IFS= read -r line; do
        [ -z "$line" ] || [ "${line:0:1}" = "#" ] && continue
        key=${line%%:*}
        value=${line#*:}
        value=${value#"${value%%[! ]*}"} # drop the blanks after the colon
        case $key in
            id) n=$((n + 1)) ids[n]=$value tests[n]="" tos[n]="" ;;
            what) whats[n]=$value ;;
            file) files[n]=$value ;;
            from) froms[n]=$value ;;
            to) tos[n]=$value ;;
            test) tests[n]+="${tests[n]:+;}$value" ;;
            *) echo "mutants.sh: unknown key '$key'" >&2; exit 1 ;;
        esac
    done <<<"$MUTANTS"
}

# occurrences FILE TEXT: how many times TEXT appears in FILE.
occurrences() {
    local content rest
    content=$(cat "$1"; printf x)
    rest=${content//"$2"/}
    echo $(((${#content} - ${#rest}) / ${#2}))
}

# apply FILE FROM TO: replaces the one FROM by TO, keeping every other byte.
apply() {
    local content
    content=$(cat "$1"; printf x)
    content=${content%x}
    printf '%s' "${content/"$2"/"$3"}" >"$1"
}

targets_of() { # the targets a mutant's tests need
    local t
    IFS=';' read -ra t <<<"${tests[$1]}"
    for x in "${t[@]}"; do echo "${x%% *}"; done
}

binary_of() {
    find "$scratch/build" -name "$1" -type f -perm -u+x -print -quit
}

# run_tests N: 0 when every test of mutant N passes; prints what failed otherwise.
run_tests() {
    local t x target filter bin log=$scratch/test.log status=0
    IFS=';' read -ra t <<<"${tests[$1]}"
    for x in "${t[@]}"; do
        target=${x%% *} filter=${x#* }
        bin=$(binary_of "$target")
        [ -n "$bin" ] || { echo "no binary $target" >"$log"; return 2; }
        if ! (cd "$(dirname "$bin")" && timeout 300 "$bin" --gtest_filter="$filter" \
            --gtest_brief=1) >"$log" 2>&1; then
            status=1
            # The tests that failed, or what ended the run when none was reported.
            failed_test=$(sed -n 's/^\[  FAILED  \] \([A-Za-z_][^ ]*\).*/\1/p' "$log" | sort -u |
                paste -sd, -)
            [ -n "$failed_test" ] || failed_test="$filter (the run ended: $(tail -1 "$log"))"
            break
        fi
        # A filter that names no test would pass whatever the library does.
        if ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
            echo "the filter $filter runs no test (none matches, or all skip)" >>"$log"
            return 2
        fi
    done
    return $status
}

# ---- main ----

parse
selected=()
if [ "${1:-}" = "--list" ]; then
    for n in "${!ids[@]}"; do printf '%-24s %s (%s)\n' "${ids[n]}" "${whats[n]}" "${files[n]}"; done
    exit 0
fi
if [ $# -gt 0 ]; then
    for want in "$@"; do
        found=""
        for n in "${!ids[@]}"; do [ "${ids[n]}" = "$want" ] && selected+=("$n") found=1; done
        [ -n "$found" ] || { echo "mutants.sh: no mutant '$want' (see --list)" >&2; exit 1; }
    done
else
    selected=("${!ids[@]}")
fi

mkdir -p "$scratch"
sync_tree
configure
mapfile -t all_targets < <(for n in "${selected[@]}"; do targets_of "$n"; done | sort -u)
echo "== building ${all_targets[*]} in $scratch/build"
cmake --build "$scratch/build" -j "$jobs" --target "${all_targets[@]}" >"$scratch/build.log" 2>&1 ||
    { tail -40 "$scratch/build.log"; echo "the unchanged tree does not build"; exit 1; }

# Every named test must pass before any mutant, or "caught" would mean nothing.
for n in "${selected[@]}"; do
    if ! run_tests "$n"; then
        cat "$scratch/test.log"
        echo "the tests of ${ids[n]} fail on the unchanged tree"
        exit 1
    fi
done

results=() missed=0
for n in "${selected[@]}"; do
    file=${files[n]} from=${froms[n]} to=${tos[n]}
    target="$scratch/src/$file"
    count=0
    [ -f "$target" ] && count=$(occurrences "$target" "$from")
    if [ "$count" != 1 ]; then
        results+=("| ${ids[n]} | $file | ${whats[n]} | – | mutant not applicable (text found $count times) |")
        missed=$((missed + 1))
        continue
    fi
    apply "$target" "$from" "$to"
    failed_test=""
    mapfile -t need < <(targets_of "$n" | sort -u)
    if ! cmake --build "$scratch/build" -j "$jobs" --target "${need[@]}" >"$scratch/build.log" 2>&1; then
        result="does not build (see $scratch/build.log)"
        missed=$((missed + 1))
    else
        set +e
        run_tests "$n"
        status=$?
        set -e
        case $status in
            1) result="caught by $failed_test" ;;
            2) result="error: $(tail -1 "$scratch/test.log")"; missed=$((missed + 1)) ;;
            *) result="NOT CAUGHT"; missed=$((missed + 1)) ;;
        esac
    fi
    cp "$root/$file" "$target" # back to the working tree's text, with a fresh time stamp
    results+=("| ${ids[n]} | $file | ${whats[n]} | ${tests[n]%% *} | $result |")
    echo "${ids[n]}: $result"
done

echo
echo "| mutant | file | change | target | result |"
echo "|---|---|---|---|---|"
printf '%s\n' "${results[@]}"
echo
echo "${#selected[@]} mutants, $((${#selected[@]} - missed)) caught"
[ "$missed" -eq 0 ]
