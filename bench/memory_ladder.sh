#!/bin/bash
# The automatic run under a ladder of address-space caps (prlimit --as), as on
# a machine or container with little memory. For every cap and every case it
# prints one line: exit code (or the signal that ended the program), whether
# the result exists and reads back at the photos' size, and the last line of
# standard error. A sound run either writes a result that reads back (code 0)
# or ends with a non-zero code, "Not enough memory!" and no result; a signal,
# "terminate called", or a result that is missing, empty or broken after code
# 0 is a fault and is marked with "FAULT".
#
#   bench/memory_ladder.sh BUILD_DIR [TESTDATA_DIR] [CAPS_MIB...]
#
# BUILD_DIR holds a plain (non-sanitizer) build of lumidra. The default caps
# run from 300 to 1100 MiB in steps of 50. BIG=FOLDER adds cases on the
# photos of that folder (a bracket of large photos, e.g. the airport bracket
# enlarged to 6000 x 4000 with ImageMagick) and ONLY_BIG=1 runs those alone.
set -uo pipefail
BUILD=${1:?usage: memory_ladder.sh BUILD_DIR [TESTDATA_DIR] [CAPS_MIB...]}
DATA=${2:-$(dirname "$0")/../../shared/testdata}
shift 2 2>/dev/null || shift $#
CAPS=("$@")
[ ${#CAPS[@]} -gt 0 ] || mapfile -t CAPS < <(seq 300 50 1100)
PROGRAM="$BUILD/lumidra"
[ -x "$PROGRAM" ] || { echo "no program at $PROGRAM" >&2; exit 2; }
command -v prlimit >/dev/null || { echo "prlimit (util-linux) is needed" >&2; exit 2; }
[ -d "$DATA/brackets" ] || { echo "no test data in $DATA" >&2; exit 2; }

WORK=$(mktemp -d /tmp/memory_ladder-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
AIRPORT=("$DATA"/brackets/airport_moving_people_3exp/*.JPG)
CANAL=("$DATA"/brackets/canal_aeb_misaligned_3exp/*.jpg)

# name|options|output suffix|photos (airport, canal, or file:PATH under the
# test data for one HDR image or RAW file)
CASES=(
    "jpeg|--auto|jpg|airport"
    "png|--auto|png|airport"
    "tiff8|--auto --tiff8|tif|airport"
    "tiff16|--auto --tiff16|tif|airport"
    "deghost|--auto --auto_deghost|jpg|airport"
    "align|--auto --auto_align|jpg|canal"
    "align-png|--auto --auto_align --auto_deghost|png|canal"
    "extras|--auto --smart_merge --output_to_srgb --noise_filter=50,50|tif|airport"
    "radiance|--auto|jpg|file:radiance/mpi_atrium_3.hdr"
    "openexr|--auto|png|file:openexr/comp_piz.exr"
    "raw|--auto --tiff16|tif|file:raw/colorchart.dng"
)
BIG=${BIG:-}
if [ -n "$BIG" ]; then
    BIGPHOTOS=("$BIG"/*.[jJ][pP][gG])
    BIGSIZE=$(identify -format '%wx%h' "${BIGPHOTOS[0]}")
    [ "${ONLY_BIG:-0}" = 1 ] && CASES=()
    CASES+=("big-jpeg|--auto|jpg|big" "big-png|--auto|png|big" "big-tiff16|--auto --tiff16|tif|big"
            "big-deghost|--auto --auto_deghost|jpg|big" "big-extras|--auto --smart_merge --output_to_srgb|tif|big")
fi

# Reads the whole image back (ImageMagick's identify, warnings taken as
# errors) and gives its size ("WxH"), or "-" when it does not read.
readback() {
    local size
    # libtiff warns of EXIF dimension tags stored as SHORT (which EXIF allows).
    if ! size=$(identify -regard-warnings -format '%wx%h' "$1" 2>"$WORK/identify.err") \
        && grep -qv 'tag ignored' "$WORK/identify.err"; then
        echo "-"
    else
        echo "${size:--}"
    fi
}

printf '%-6s %-10s %-6s %-14s %s\n' "MiB" "case" "exit" "result" "last message"
for cap in "${CAPS[@]}"; do
    for c in "${CASES[@]}"; do
        IFS='|' read -r name opts suffix set <<<"$c"
        case $set in
            canal) photos=("${CANAL[@]}"); size=any ;;
            big) photos=("${BIGPHOTOS[@]}"); size=$BIGSIZE ;;
            file:*) photos=("$DATA/${set#file:}"); size=any ;;
            *) photos=("${AIRPORT[@]}"); size=900x600 ;;
        esac
        run="$WORK/$name-$cap"
        mkdir -p "$run/home" "$run/config" "$run/tmp" "$run/out"
        out="$run/out/result.$suffix"
        # An earlier result stands under the name: a failed run must leave it.
        printf 'earlier result' >"$out"
        # shellcheck disable=SC2086
        env QT_QPA_PLATFORM=offscreen HOME="$run/home" XDG_CONFIG_HOME="$run/config" TMPDIR="$run/tmp" \
            prlimit --as=$((cap << 20)) "$PROGRAM" $opts --output_fn="$out" "${photos[@]}" \
            >"$run/stdout" 2>"$run/stderr"
        code=$?
        exit_text=$code
        signalled=0
        # The shell gives 128 + N for a program ended by signal N.
        if [ $code -gt 128 ] && [ $code -le 192 ]; then signalled=1; exit_text="sig$((code - 128))"; fi
        if printf 'earlier result' | cmp -s - "$out"; then result="earlier-kept"
        elif [ -f "$out" ]; then result=$(readback "$out")
        else result="none"; fi
        msg=$(grep -v -e '^\s*$' -e XDG_RUNTIME_DIR "$run/stderr" | tail -1 | cut -c1-90)
        verdict=""
        if [ $code -eq 0 ]; then
            # Alignment crops the result: any size that reads back will do.
            if [ "$size" = any ]; then case $result in -|none|earlier-kept) verdict="FAULT" ;; esac
            elif [ "$result" != "$size" ]; then verdict="FAULT"; fi
        else
            { [ $signalled -eq 1 ] || [ "$result" != "earlier-kept" ] || grep -q "terminate called" "$run/stderr"; } && verdict="FAULT"
            grep -q "Not enough memory!" "$run/stderr" || verdict="${verdict:-NOTE}"
        fi
        printf '%-6s %-10s %-6s %-14s %s %s\n' "$cap" "$name" "$exit_text" "$result" "$verdict" "$msg"
        rm -rf "$run"
    done
done
