#!/usr/bin/env bash
# Converts the bundled example (and a stereo, an 8-bit, a 24-bit and a float
# version of it) to every output type and through every effect with two
# builds of tep, and compares the outputs byte for byte.  Used to show that
# a change meant to keep behaviour (a restructuring, a speed-up) writes
# identical files.
#   scripts/compare-outputs.sh OLD_TEP NEW_TEP
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/examples/hello.wav" "$work/mono.wav"
cd "$work"
"$new" mono.wav m.sw
"$new" -t sw -r 22050 -c 2 m.sw stereo.wav
"$new" mono.wav -b -u mono8.wav
# Scaled, so that the 24-bit and float versions use their low bits.
"$new" -v 0.7 stereo.wav -3 hi24.wav
"$new" -v 0.7 stereo.wav -f hif.wav

jobs=()
for in in mono.wav stereo.wav mono8.wav; do
  for out in wav au aiff voc 8svx hcom sf smp sndt cdr dat raw ub sb uw sw ul; do
    case "$out:$in" in
    hcom:*) jobs+=("$in -r 22050 -c 1 o.hcom") ;;
    cdr:*) jobs+=("$in -r 44100 -c 2 o.cdr") ;;
    dat:*) jobs+=("$in -w o.dat") ;;
    raw:*) jobs+=("$in -t raw -w -s o.raw") ;;
    *) jobs+=("$in o.$out") ;;
    esac
  done
  jobs+=("$in -U o.au" "$in -b o.au" "$in -x o.aiff" "$in -r 8000 o.wav" "$in -r 44100 o.au")
done
for in in hi24.wav hif.wav; do
  for opts in "-3" "-l" "-f" "-d" "-w" "-3 -u" "-l -u"; do
    for out in wav aiff aifc au sf raw; do
      jobs+=("$in $opts -t $out o.$out" "$in $opts -x -t $out o.x$out")
    done
  done
done
for eff in "copy" "avg" "stat" "vibro 7 0.5" "echo 0.1 0.5" "band 1000 200" "lowp 1000" \
  "highp 1000" "reverse" "pred"; do
  jobs+=("mono.wav o.sw $eff")
done
jobs+=("stereo.wav -c 1 o.sw avg -l" "mono.wav -r 8000 o.sw rate" "-v 0.5 mono.wav o.sw")
for q in "" "-q" "-f"; do
  jobs+=("mono.wav -r 8000 o.sw resample $q" "stereo.wav -r 48000 o.sw resample $q")
done
# The header types again, named without a suffix so that auto recognises
# them (and a headerless file, for its fallback).
for t in wav au aiff aifc voc 8svx hcom sf smp sndt sndr flac ub; do
  case $t in
  hcom) opts="-r 22050" ;;
  *) opts="" ;;
  esac
  # shellcheck disable=SC2086
  "$new" mono.wav $opts "made.$t"
  mv "made.$t" "auto-$t"
  jobs+=("-V auto-$t o.sw")
done
# The RIFF readers: codings tep reads but does not write (made by ffmpeg,
# when it is there), RF64, and headers cut at every field.
if command -v ffmpeg >/dev/null; then
  for c in adpcm_ima_wav adpcm_ms pcm_mulaw pcm_alaw pcm_f64le pcm_s24le pcm_u8; do
    for in in mono.wav stereo.wav; do
      ffmpeg -v error -i "$in" -c:a "$c" "riff-$c-$in"
      jobs+=("riff-$c-$in o.sw" "-V riff-$c-$in o.wav")
    done
  done
  ffmpeg -v error -i stereo.wav -c:a pcm_s16le -rf64 always riff-rf64.wav
  jobs+=("riff-rf64.wav o.sw")
fi
for in in stereo.wav hi24.wav hif.wav; do
  for n in 3 8 11 16 20 30 40 50 60 70 79; do
    head -c "$n" "$in" >"cut$n-$in"
    jobs+=("cut$n-$in o.sw")
  done
  head -c 1001 "$in" >"short-$in"
  jobs+=("short-$in o.sw" "-V short-$in o.wav")
done

# Floats beyond full scale, infinities and NaNs (held, counted and
# reported), as 32 and 64-bit floats in either byte order, and lengths that
# leave the vector loops a tail.
python3 - <<'PY'
import math, struct
vals = [0.0, -0.0, 0.5, -1.0, 1.0, 1.5, -2.0, math.inf, -math.inf, math.nan, 1e-40, 0.99999994,
        -1.0000001, 2.0**-32, 3 * 2.0**-32, 1e30, -1e300]
vals += [math.sin(i * 0.01) * 1.2 for i in range(1000)]
for name, fmt, n in (("wide.f32", "f", 1003), ("wide.f64", "d", 1001)):
    for order, suffix in (("<", "le"), (">", "be")):
        with open(f"{name}{suffix}", "wb") as f:
            # A double too large for a float is written as a float infinity.
            f.write(b"".join(struct.pack(order + fmt, v if fmt == "d" or abs(v) < 3e38 else
                                         math.copysign(math.inf, v)) for v in vals[:n]))
PY
for f in wide.f32le wide.f32be wide.f64le wide.f64be; do
  case $f in *32*) size=-f ;; *) size=-d ;; esac
  case $f in *be) swap=-x ;; *) swap= ;; esac
  jobs+=("-t raw -r 8000 -c 1 -s $size $swap $f o.sw" "-t raw -r 8000 -c 1 -s $size $swap $f -l o.wav"
         "-t raw -r 8000 -c 1 -s $size $swap $f -f o.aiff")
done

status=0
for job in "${jobs[@]}"; do
  rm -f o.* a.* b.*
  # shellcheck disable=SC2086
  "$old" $job >/dev/null 2>old.err || true
  for f in o.*; do [ -e "$f" ] && mv "$f" "a.${f#o.}"; done
  # shellcheck disable=SC2086
  "$new" $job >/dev/null 2>new.err || true
  for f in o.*; do [ -e "$f" ] && mv "$f" "b.${f#o.}"; done
  for a in a.*; do
    [ -e "$a" ] || continue
    b="b.${a#a.}"
    if ! cmp -s "$a" "$b"; then
      echo "DIFFERENT: tep $job"
      status=1
    fi
  done
  if ! cmp -s old.err new.err; then
    echo "DIFFERENT messages: tep $job"
    status=1
  fi
done
echo "${#jobs[@]} jobs compared"
exit $status
