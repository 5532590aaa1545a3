#!/usr/bin/env bash
# Checks the include graph of the library and the tools and fails on the first kind of violation
# it finds:
#   - a folder includes a folder of a higher layer (the layers are listed below, ground first);
#   - two folders include each other, directly or through others;
#   - a third-party or platform library is included outside the one place that wraps it;
#   - the code outside the platform backends asks which platform it is built for (#ifdef _WIN32
#     and the like), or a header outside them names a Windows type.
# Usage: check-layers.sh [--graph] [ROOT]   (--graph also prints folder -> folder edge counts)
set -euo pipefail

graph=0
if [ "${1:-}" = "--graph" ]; then
    graph=1
    shift
fi
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

# The layer of every folder; a folder may include its own layer and those below it. include/ is
# the public API, which belongs with api/.
declare -A layer=(
    [src/model]=0
    [src/transport]=1 [src/xml]=1
    [src/core]=2
    [src/atom]=3 [src/metadata]=3 [src/sso]=3
    [src/api]=4 [include]=4
    [tools/cli]=5 [tools/sample-service]=5
)

# The platform backends: files of their own, picked for the target by cmake/KorvathBackends.cmake
# (and tools/cli/CMakeLists.txt for the tool's console and child process).
windowsBackends='^src/transport/WinHttp[^/]*\.(h|cpp)$|^src/xml/(Msxml|XmlLite|WinEncoding)[^/]*\.(h|cpp)$|^src/sso/Sspi[^/]*\.(h|cpp)$|^tools/cli/[^/]*Windows\.cpp$'
platformBackends="$windowsBackends|^src/transport/Curl[^/]*\.(h|cpp)$|^src/xml/XmlDocument\.cpp$|^src/xml/(LibXml|IconvEncoding)[^/]*\.(h|cpp)$|^src/sso/Gss[^/]*\.(h|cpp)$|^tools/cli/[^/]*Posix\.cpp$|^tools/cli/ServiceProcess\.cpp$"

# Where each third-party or platform library may be included (extended regular expressions over
# paths; the header names are compared in lower case, as Windows headers are found in any case).
declare -A thirdParty=(
    ['libxml/']='^src/xml/[^/]+\.cpp$|^src/xml/LibXml[^/]*\.h$|^tools/sample-service/'
    ['iconv']='^src/xml/IconvEncoding\.cpp$'
    ['curl/']='^src/transport/CurlDelegate\.cpp$'
    ['gssapi']='^src/sso/Gss[^/]*\.(h|cpp)$|^tools/sample-service/sso/'
    ['winhttp.h']='^src/transport/WinHttp[^/]*\.(h|cpp)$'
    ['msxml']='^src/xml/Msxml[^/]*\.(h|cpp)$'
    ['xmllite']='^src/xml/XmlLite[^/]*\.(h|cpp)$'
    ['sspi']='^src/sso/Sspi[^/]*\.(h|cpp)$'
    ['security.h']='^src/sso/Sspi[^/]*\.(h|cpp)$|^src/transport/WinHttpDelegate\.cpp$'
    ['windows.h']="$windowsBackends"
    ['winsock']="$windowsBackends"
    ['wincrypt.h']="$windowsBackends"
)

# Words that ask for the platform, and Windows types a portable header must not name.
platformTest='^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|WIN32|_MSC_VER|__MINGW|__linux__|__unix__|__APPLE__)'
windowsTypes='\<(HANDLE|HINTERNET|HRESULT|DWORD|WORD|BOOL|BSTR|VARIANT|LPCWSTR|LPWSTR|WCHAR|ULONG|CredHandle|CtxtHandle|SECURITY_STATUS|IXMLDOMDocument[0-9]*|IXmlReader)\>'

# Includes still to be removed by the restructuring under way, tolerated until then: "file
# folder" pairs for upward includes, file names for third-party ones.
allowedUpward=()
allowedThirdParty=()

failures=0
fail() {
    echo "check-layers: $*" >&2
    failures=$((failures + 1))
}

folderOf() {
    case "$1" in
    src/* | tools/*)
        local rest=${1#*/}
        echo "${1%%/*}/${rest%%/*}"
        ;;
    include/*) echo include ;;
    esac
}

# Resolves a quoted include the way the compiler does here: beside the including file first,
# then the library's source root, then the public headers. Prints nothing for a header that is
# private to the including tool (found through one of its own include folders).
resolve() {
    local file=$1 inc=$2
    if [ -f "$(dirname "$file")/$inc" ]; then
        folderOf "$(dirname "$file")/$inc"
    elif [ -f "src/$inc" ]; then
        folderOf "src/$inc"
    elif [ -f "include/$inc" ]; then
        echo include
    fi
}

declare -A edges=()
declare -A edgeCount=()
files=$(find src include tools -type f \( -name "*.h" -o -name "*.hpp" -o -name "*.cpp" \) | sort)
for file in $files; do
    [ -f "$file" ] || continue
    from=$(folderOf "$file")
    if [ -z "${layer[$from]+set}" ]; then
        fail "$from has no layer: add it to the table in scripts/check-layers.sh"
        continue
    fi
    while IFS= read -r line; do
        [[ $line =~ include[[:space:]]*[\<\"]([^\"\>]+) ]] || continue
        inc=${BASH_REMATCH[1]}
        lower=${line,,}
        for lib in "${!thirdParty[@]}"; do
            if [[ $lower == *"<$lib"* ]] && ! [[ $file =~ ${thirdParty[$lib]} ]] &&
                ! [[ " ${allowedThirdParty[*]} " == *" $file "* ]]; then
                fail "$file includes <$inc>; only ${thirdParty[$lib]} may"
            fi
        done
        case "$line" in
        *'<korvath/'*) to=include ;;
        *'"'*) to=$(resolve "$file" "$inc") ;;
        *) continue ;;
        esac
        [ -n "$to" ] && [ "$to" != "$from" ] || continue
        edgeCount["$from $to"]=$((${edgeCount["$from $to"]:-0} + 1))
        if [ -z "${layer[$to]+set}" ]; then
            fail "$file includes $inc from $to, which has no layer"
            continue
        fi
        tolerated=0
        for pair in "${allowedUpward[@]}"; do
            [ "$pair" = "$file $to" ] && tolerated=1
        done
        [ $tolerated = 1 ] && continue
        [[ " ${edges[$from]:-} " == *" $to "* ]] || edges["$from"]+=" $to"
        if [ "${layer[$to]}" -gt "${layer[$from]}" ]; then
            fail "$file (layer ${layer[$from]}) includes $inc from $to (layer ${layer[$to]})"
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done

# Platform questions belong to the backends; the rest of the code is the same on every platform.
for file in $files; do
    [[ $file =~ $platformBackends ]] && continue
    if grep -qE "$platformTest" "$file"; then
        fail "$file asks which platform it is built for; that belongs in a backend file"
    fi
    if [[ $file == *.h ]] && grep -v '^[[:space:]]*//' "$file" | grep -qE "$windowsTypes"; then
        fail "$file names a Windows type; only the Windows backend files may"
    fi
done

# Folders that reach one another: a depth-first search from every folder for a path back to it.
declare -A state=()
cycleAt() {
    local node=$1 next
    state[$node]=open
    for next in ${edges[$node]:-}; do
        if [ "${state[$next]:-}" = open ]; then
            fail "include cycle between folders through $node -> $next"
        elif [ -z "${state[$next]:-}" ]; then
            cycleAt "$next"
        fi
    done
    state[$node]=done
}
for node in "${!layer[@]}"; do
    [ -n "${state[$node]:-}" ] || cycleAt "$node"
done

if [ $graph = 1 ]; then
    for edge in "${!edgeCount[@]}"; do
        echo "${edge/ / -> } ${edgeCount[$edge]}"
    done | sort
fi
if [ $failures -gt 0 ]; then
    echo "check-layers: $failures violation(s)" >&2
    exit 1
fi
echo "check-layers: include graph keeps the layers"
