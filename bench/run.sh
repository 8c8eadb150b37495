#!/usr/bin/env bash
# Speed of tep against `cat` (the floor) and, where installed, independent
# converters doing the same job.  Figures are recorded in bench/README.md.
#
#   bench/run.sh [build-dir [job...]]   (default: build, every job)
# Jobs: raw copyfloor wavau hires svx effects resample channels flac mp3 ogg opus chain trim gain levels gainl progress startup memory.
#
# Needs hyperfine; the other tools are optional (sndfile-convert, sfconvert,
# ffmpeg, flac, lame, mpg123, oggenc/oggdec, opusenc/opusdec).  Works in a scratch directory under $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
tep=$(realpath "$build/tep")
jobs=" ${*:2} "
want() { [ "$jobs" = "  " ] || [[ "$jobs" == *" $1 "* ]]; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

# 100 MB of 16-bit stereo noise-and-sine at 44100 Hz.
if [ "$jobs" != " startup " ]; then # every job but start-up reads it
python3 - <<'PY'
import math, random, struct, array
random.seed(1)
frames = 25 * 1000 * 1000 // 1  # 25 M frames x 2 channels x 2 bytes = 100 MB
block = array.array('h', (int(12000*math.sin(i*0.031) + random.randint(-2000, 2000)) for i in range(1 << 16)))
with open('in.sw', 'wb') as f:
    for _ in range(frames * 2 // len(block)):
        f.write(block.tobytes())
PY
ls -l in.sw
fi

run() { hyperfine --warmup 1 --runs "${RUNS:-5}" --export-markdown "$1.md" "${@:2}"; cat "$1.md"; }

if want raw; then
echo "== headerless conversions"
run raw \
  -n cat 'cat in.sw > out.cat' \
  -n 'tep sw->uw -x' "$tep -c 2 in.sw -t uw -x out.uw" \
  -n 'tep sw->ul' "$tep -c 2 in.sw out.ul"
fi

# The copy floor: each plain conversion (no effect: the samples converted
# from one coding to another, or kept) beside `dd bs=64K` copying the same
# input file.  The commands run in interleaved rounds (every command once
# per round), so that a load that comes and goes on a shared machine falls
# on all of them alike; the ratios are tep's median over dd's, wall time
# and CPU time (user + system, from the kernel's accounting of each
# process).  Run it with TMPDIR on a tmpfs, where dd's cost is the kernel's
# copy alone.  TEP_OTHER=path/to/another/tep adds that build's rows.
if want copyfloor && "$tep" -r 44100 -c 2 in.sw cf.wav 2>/dev/null && "$tep" cf.wav cf.aiff 2>/dev/null &&
   "$tep" cf.wav -f cff.wav 2>/dev/null; then
  echo "== copy floor: plain conversions against dd bs=64K of the same file"
  python3 - "${RUNS:-15}" "$tep" "${TEP_OTHER:+$(realpath "$TEP_OTHER")}" <<'PY'
import os, shlex, statistics, sys, time
runs, tep, other = int(sys.argv[1]), sys.argv[2], sys.argv[3]
jobs = [("WAV -> au (swap)", "cf.wav", "cf.wav cfo.au"),
        ("WAV -> AIFF (swap)", "cf.wav", "cf.wav cfo.aiff"),
        ("WAV -> WAV (same coding)", "cf.wav", "cf.wav cfo.wav"),
        ("AIFF -> WAV (swap)", "cf.aiff", "cf.aiff cfo2.wav"),
        ("AIFF -> AIFF-C NONE", "cf.aiff", "cf.aiff -t aifc cfo.aifc"),
        ("sw -> uw -x (flip, swap)", "in.sw", "-c 2 in.sw -t uw -x cfo.uw"),
        ("WAV -> u-law au", "cf.wav", "cf.wav -U -b cfo-u.au"),
        ("float WAV -> 16-bit WAV", "cff.wav", "cff.wav -w cfo-f.wav")]
cmds = {"dd " + i: f"dd if={i} of=cf.dd bs=64K status=none" for i in dict.fromkeys(j[1] for j in jobs)}
builds = [("tep", tep)] + ([("other", other)] if other else [])
for name, path in builds:
    for label, _, args in jobs:
        cmds[f"{name}: {label}"] = f"{path} {args}"
def once(cmd):
    t = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        fd = os.open("cf.err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        os.dup2(fd, 2)
        a = shlex.split(cmd)
        os.execvp(a[0], a)
    _, status, ru = os.wait4(pid, 0)
    assert status == 0, cmd
    return time.perf_counter() - t, ru.ru_utime + ru.ru_stime
times = {c: [] for c in cmds}
for c in cmds: once(cmds[c])  # warm-up
for _ in range(runs):
    for c in cmds: times[c].append(once(cmds[c]))
med = {c: (statistics.median(w for w, _ in v), statistics.median(u for _, u in v)) for c, v in times.items()}
print(f"{runs} interleaved rounds, medians")
print("| conversion | tep ms (cpu) | dd of its input ms (cpu) | wall ratio | cpu ratio |")
print("|---|---:|---:|---:|---:|")
for name, _ in builds:
    for label, inp, _ in jobs:
        t, d = med[f"{name}: {label}"], med["dd " + inp]
        print(f"| {name}: {label} | {t[0]*1e3:.1f} ({t[1]*1e3:.1f}) | {d[0]*1e3:.1f} ({d[1]*1e3:.1f})"
              f" | {t[0]/d[0]:.2f} | {t[1]/d[1]:.2f} |")
PY
fi

if want wavau && "$tep" -r 44100 -c 2 in.sw in.wav 2>/dev/null; then
  echo "== WAV to au"
  cmds=(-n cat 'cat in.wav > out.cat'
        -n 'tep wav->au 16-bit' "$tep in.wav out16.au"
        -n 'tep wav->au u-law' "$tep in.wav -U -b outu.au")
  command -v sndfile-convert >/dev/null && cmds+=(-n 'sndfile-convert 16-bit' 'sndfile-convert -pcm16 in.wav sf16.au'
                                                -n 'sndfile-convert u-law' 'sndfile-convert -ulaw in.wav sfu.au')
  command -v sfconvert >/dev/null && cmds+=(-n 'sfconvert 16-bit' 'sfconvert in.wav af16.au format next'
                                           -n 'sfconvert u-law' 'sfconvert in.wav afu.au format next compression ulaw')
  command -v ffmpeg >/dev/null && cmds+=(-n 'ffmpeg 16-bit' 'ffmpeg -loglevel error -y -i in.wav -c:a pcm_s16be ff16.au'
                                        -n 'ffmpeg u-law' 'ffmpeg -loglevel error -y -i in.wav -c:a pcm_mulaw ffu.au')
  run wavau "${cmds[@]}"
fi

# High resolution: the same samples as a 24-bit stereo WAV at 96 kHz (the
# 16-bit words widened, 75 MB) to 24-bit AIFF and to 16-bit WAV, and as a
# 32-bit float WAV to 16-bit WAV, beside copies of the input and the peers
# doing the same job.  cat copies a file to a file inside the kernel
# (copy_file_range), which no converter can; dd with 64 KiB blocks is the
# read/write copy a converter is measured against.  Each run replaces the
# output of the run before: tep then writes a new file and renames it over
# the old one (no fsync unless --sync); the rows marked ">" write to
# standard output redirected to the file, as dd does, and show the
# conversion's own cost.
if want hires && "$tep" -r 96000 -c 2 in.sw -3 in24.wav 2>/dev/null &&
   "$tep" in24.wav -f inf.wav 2>/dev/null; then
  echo "== 24-bit and float WAV at 96 kHz"
  cmds=(-n 'cat 24-bit' 'cat in24.wav > out.cat'
        -n 'dd 24-bit' 'dd if=in24.wav of=out.dd bs=64K status=none'
        -n 'tep 24 wav->24 aiff' "$tep in24.wav out24.aiff"
        -n 'tep 24 wav->24 aiff >' "$tep in24.wav -t aiff - > outs24.aiff"
        -n 'tep 24 wav->16 wav' "$tep in24.wav -w out16.wav"
        -n 'tep 24 wav->16 wav >' "$tep in24.wav -w -t wav - > outs16.wav"
        -n 'cat float' 'cat inf.wav > outf.cat'
        -n 'dd float' 'dd if=inf.wav of=outf.dd bs=64K status=none'
        -n 'tep float wav->16 wav' "$tep inf.wav -w outf16.wav"
        -n 'tep float wav->16 wav >' "$tep inf.wav -w -t wav - > outsf16.wav")
  command -v sndfile-convert >/dev/null && cmds+=(
        -n 'sndfile-convert 24->24 aiff' 'sndfile-convert -pcm24 in24.wav sf24.aiff'
        -n 'sndfile-convert 24->16 wav' 'sndfile-convert -pcm16 in24.wav sf16.wav'
        -n 'sndfile-convert float->16 wav' 'sndfile-convert -pcm16 inf.wav sff16.wav')
  command -v ffmpeg >/dev/null && cmds+=(
        -n 'ffmpeg 24->24 aiff' 'ffmpeg -loglevel error -y -i in24.wav -c:a pcm_s24be ff24.aiff'
        -n 'ffmpeg 24->16 wav' 'ffmpeg -loglevel error -y -i in24.wav -c:a pcm_s16le ff16.wav'
        -n 'ffmpeg float->16 wav' 'ffmpeg -loglevel error -y -i inf.wav -c:a pcm_s16le fff16.wav')
  run hires "${cmds[@]}"
fi

if want svx && "$tep" -r 44100 in.sw in1.wav 2>/dev/null && "$tep" in1.wav in1.8svx 2>/dev/null; then
  # The same 100 MB read as one 16-bit channel: 8SVX is 8-bit, so 50 MB
  # of 8SVX each way.
  echo "== 8SVX, mono"
  cmds=(-n 'tep wav->8svx' "$tep in1.wav out.8svx"
        -n 'tep 8svx->wav' "$tep in1.8svx out8.wav")
  command -v sndfile-convert >/dev/null && cmds+=(
        -n 'sndfile-convert wav->8svx' 'sndfile-convert -pcms8 in1.wav sf.svx'
        -n 'sndfile-convert 8svx->wav' 'sndfile-convert -pcmu8 in1.8svx sf8.wav')
  run svx "${cmds[@]}"
fi

if want effects && "$tep" -r 44100 -c 2 in.sw -r 48000 out.sw rate >/dev/null 2>&1; then
  echo "== effects"
  cmds=(-n 'tep rate 44100->48000' "$tep -r 44100 -c 2 in.sw -r 48000 r48.sw rate"
        -n 'tep rate 8000->44100' "$tep -r 8000 -c 2 in.sw -r 44100 r441.sw rate"
        -n 'tep echo 5 pairs' "$tep -r 44100 -c 2 in.sw e.sw echo 0.1 0.3 0.2 0.25 0.3 0.2 0.4 0.15 0.5 0.1")
  command -v ffmpeg >/dev/null && cmds+=(
        -n 'ffmpeg aresample 44100->48000' 'ffmpeg -loglevel error -y -f s16le -ar 44100 -ac 2 -i in.sw -af aresample=48000 -f s16le fr48.sw'
        -n 'ffmpeg aresample 8000->44100' 'ffmpeg -loglevel error -y -f s16le -ar 8000 -ac 2 -i in.sw -af aresample=44100 -f s16le fr441.sw'
        -n 'ffmpeg aecho 5 pairs' 'ffmpeg -loglevel error -y -f s16le -ar 44100 -ac 2 -i in.sw -af "aecho=1:1:100|200|300|400|500:0.3|0.25|0.2|0.15|0.1" -f s16le fe.sw')
  RUNS=${RUNS:-3} run effects "${cmds[@]}"
fi

# gain -n keeps the whole input in a temporary file (in $TMPDIR) until it
# ends, then reads it back scaled: against cat, a copy and a plain gain.
if want gain; then
  echo "== gain"
  RUNS=${RUNS:-3} run gain \
    -n cat 'cat in.sw > out.cat' \
    -n 'tep copy' "$tep -r 44100 -c 2 in.sw c.sw" \
    -n 'tep gain -3' "$tep -r 44100 -c 2 in.sw g3.sw gain -3" \
    -n 'tep gain -n' "$tep -r 44100 -c 2 in.sw gn.sw gain -n"
fi

# levels passes the sound through and measures it, true peak and EBU R 128
# loudness by libebur128 included: against cat and a copy, and the report
# alone (-e, no output file).
if want levels; then
  echo "== levels"
  cmds=(-n cat 'cat in.sw > out.cat'
        -n 'tep copy' "$tep -r 44100 -c 2 in.sw c.sw"
        -n 'tep levels' "$tep -r 44100 -c 2 in.sw l.sw levels"
        -n 'tep -e levels' "$tep -r 44100 -c 2 in.sw -e levels")
  command -v ffmpeg >/dev/null && cmds+=(
        -n 'ffmpeg ebur128=peak=true' 'ffmpeg -loglevel error -y -f s16le -ar 44100 -ac 2 -i in.sw -af ebur128=peak=true -f null -')
  RUNS=${RUNS:-3} run levels "${cmds[@]}"
fi

# gain -l stores the input as gain -n does and measures its loudness
# (libebur128) on the way; -t adds the 4-times oversampled true peak.
if want gainl; then
  echo "== gain -l"
  RUNS=${RUNS:-3} run gainl \
    -n 'tep copy' "$tep -r 44100 -c 2 in.sw c.sw" \
    -n 'tep gain -l -16' "$tep -r 44100 -c 2 in.sw gl.sw gain -l -16" \
    -n 'tep gain -l -16 -t -1' "$tep -r 44100 -c 2 in.sw glt.sw gain -l -16 -t -1"
fi

if want resample && "$tep" -r 44100 -c 2 in.sw -r 48000 out.sw resample >/dev/null 2>&1; then
  echo "== band-limited resampling"
  hq=filter_size=256:phase_shift=14:cutoff=0.97
  cmds=(-n 'tep resample 44100->48000' "$tep -r 44100 -c 2 in.sw -r 48000 rs48.sw resample"
        -n 'tep resample 48000->44100' "$tep -r 48000 -c 2 in.sw -r 44100 rs441.sw resample"
        -n 'tep resample -q 44100->48000' "$tep -r 44100 -c 2 in.sw -r 48000 rq48.sw resample -q"
        -n 'tep resample -q 48000->44100' "$tep -r 48000 -c 2 in.sw -r 44100 rq441.sw resample -q"
        -n 'tep resample -f 44100->48000' "$tep -r 44100 -c 2 in.sw -r 48000 rf48.sw resample -f")
  command -v ffmpeg >/dev/null && cmds+=(
        -n 'ffmpeg aresample 44100->48000' 'ffmpeg -loglevel error -y -f s16le -ar 44100 -ac 2 -i in.sw -af aresample=48000 -f s16le fr48.sw'
        -n 'ffmpeg aresample 48000->44100' 'ffmpeg -loglevel error -y -f s16le -ar 48000 -ac 2 -i in.sw -af aresample=44100 -f s16le fr441.sw'
        -n 'ffmpeg aresample HQ 44100->48000' "ffmpeg -loglevel error -y -f s16le -ar 44100 -ac 2 -i in.sw -af aresample=48000:$hq -f s16le fq48.sw")
  RUNS=${RUNS:-3} run resample "${cmds[@]}"
  /usr/bin/time -f "%M KiB  tep resample 44100->48000" "$tep" -r 44100 -c 2 in.sw -r 48000 rs48.sw resample
  # Quality of tep, ffmpeg and libsamplerate (when installed), and their
  # CPU time on the same input in one run.
  command -v ffmpeg >/dev/null && /usr/bin/python3 "$root/bench/quality.py" "$(dirname "$tep")" --time in.sw
fi

if want channels; then
echo "== reverse, and stereo against mono on the same number of samples"
cmds=(-n 'tep reverse' "$tep -c 2 in.sw rev.sw reverse"
      -n 'tep rate mono 44100->48000' "$tep -r 44100 -c 1 in.sw -r 48000 rm.sw rate"
      -n 'tep rate stereo 44100->48000' "$tep -r 44100 -c 2 in.sw -r 48000 rs.sw rate"
      -n 'tep echo mono 5 pairs' "$tep -r 44100 -c 1 in.sw em.sw echo 0.1 0.3 0.2 0.25 0.3 0.2 0.4 0.15 0.5 0.1"
      -n 'tep echo stereo 5 pairs' "$tep -r 44100 -c 2 in.sw es.sw echo 0.1 0.3 0.2 0.25 0.3 0.2 0.4 0.15 0.5 0.1")
command -v ffmpeg >/dev/null && cmds+=(
      -n 'ffmpeg areverse' 'ffmpeg -loglevel error -y -f s16le -ar 44100 -ac 2 -i in.sw -af areverse -f s16le frev.sw')
RUNS=${RUNS:-3} run channels "${cmds[@]}"
fi

# FLAC: the same 100 MB as a WAV file, decoded to WAV and encoded from WAV
# at level 5, beside the flac command (libFLAC too) and ffmpeg (its own
# coder; its level 5 is not libFLAC's).  Each decoder checks the MD5
# signature.  The flac command is told to write what tep writes (no padding,
# no seek table); peak memory of both tep jobs.
if want flac && command -v flac >/dev/null && "$tep" -r 44100 -c 2 in.sw in.wav 2>/dev/null &&
   "$tep" in.wav in.flac 2>/dev/null; then
  echo "== FLAC: decode to WAV, encode from WAV (level 5)"
  cmds=(-n 'tep flac->wav' "$tep in.flac dec.wav"
        -n 'flac -d' 'flac -s -f -d -o fdec.wav in.flac'
        -n 'tep wav->flac' "$tep in.wav enc.flac"
        -n 'flac -5' 'flac -s -f -5 --no-padding --no-seektable -o fenc.flac in.wav')
  command -v ffmpeg >/dev/null && cmds+=(
        -n 'ffmpeg flac->wav' 'ffmpeg -loglevel error -y -i in.flac ffdec.wav'
        -n 'ffmpeg wav->flac level 5' 'ffmpeg -loglevel error -y -i in.wav -c:a flac -compression_level 5 ffenc.flac')
  RUNS=${RUNS:-5} run flac "${cmds[@]}"
  cmp enc.flac fenc.flac && echo "tep's FLAC is byte for byte the flac command's"
  /usr/bin/time -f "%M KiB  tep flac->wav" "$tep" in.flac dec.wav
  /usr/bin/time -f "%M KiB  tep wav->flac" "$tep" in.wav enc.flac
  /usr/bin/time -f "%M KiB  flac -d" flac -s -f -d -o fdec.wav in.flac
fi

# MP3: the first MP3_SECONDS (default 600) of the same sound, decoded to
# WAV beside mpg123 and ffmpeg, and encoded at the default (LAME's VBR
# quality 2) beside `lame -V 2` and ffmpeg's libmp3lame at -q:a 2; an MP3
# encoder runs many times slower than real time, so the runs are few.  Peak
# memory of both tep jobs.
if want mp3 && command -v lame >/dev/null &&
   head -c $((${MP3_SECONDS:-600} * 44100 * 4)) in.sw >mp3.sw &&
   "$tep" -r 44100 -c 2 mp3.sw mp3.wav 2>/dev/null && lame --quiet -V 2 mp3.wav in.mp3; then
  echo "== MP3: decode to WAV, encode from WAV (VBR quality 2), ${MP3_SECONDS:-600} s"
  cmds=(-n 'tep mp3->wav' "$tep in.mp3 dec.wav"
        -n 'tep wav->mp3' "$tep mp3.wav enc.mp3"
        -n 'lame -V 2' 'lame --quiet -V 2 mp3.wav lenc.mp3')
  command -v mpg123 >/dev/null && cmds+=(-n 'mpg123 -w' 'mpg123 -q -w mdec.wav in.mp3')
  command -v ffmpeg >/dev/null && cmds+=(
        -n 'ffmpeg mp3->wav' 'ffmpeg -loglevel error -y -i in.mp3 ffdec.wav'
        -n 'ffmpeg wav->mp3 -q:a 2' 'ffmpeg -loglevel error -y -i mp3.wav -c:a libmp3lame -q:a 2 ffenc.mp3')
  RUNS=${RUNS:-2} run mp3 "${cmds[@]}"
  /usr/bin/time -f "%M KiB  tep mp3->wav" "$tep" in.mp3 dec.wav
  /usr/bin/time -f "%M KiB  tep wav->mp3" "$tep" mp3.wav enc.mp3
  /usr/bin/time -f "%M KiB  mpg123 -w" mpg123 -q -w mdec.wav in.mp3
  /usr/bin/time -f "%M KiB  lame -V 2" lame --quiet -V 2 mp3.wav lenc.mp3
fi

# Ogg Vorbis: the input (about 9.5 minutes of 44.1 kHz stereo) encoded at
# the default quality (5) by tep and by oggenc -q 5, and oggenc's file
# decoded to WAV by tep, oggdec and ffmpeg; then peak memory.
if want ogg && command -v oggenc >/dev/null && "$tep" -r 44100 -c 2 in.sw in.wav 2>/dev/null &&
   oggenc -Q -q 5 -o in.ogg in.wav; then
  echo "== Ogg Vorbis: decode to WAV, encode from WAV (quality 5)"
  cmds=(-n 'tep ogg->wav' "$tep in.ogg dec.wav"
        -n 'oggdec' 'oggdec -Q -o odec.wav in.ogg'
        -n 'tep wav->ogg' "$tep in.wav enc.ogg"
        -n 'oggenc -q 5' 'oggenc -Q -q 5 -o oenc.ogg in.wav')
  command -v ffmpeg >/dev/null && cmds+=(
        -n 'ffmpeg ogg->wav' 'ffmpeg -loglevel error -y -i in.ogg ffdec.wav')
  RUNS=${RUNS:-3} run ogg "${cmds[@]}"
  /usr/bin/time -f "%M KiB  tep ogg->wav" "$tep" in.ogg dec.wav
  /usr/bin/time -f "%M KiB  oggdec" oggdec -Q -o odec.wav in.ogg
  /usr/bin/time -f "%M KiB  tep wav->ogg" "$tep" in.wav enc.ogg
  /usr/bin/time -f "%M KiB  oggenc -q 5" oggenc -Q -q 5 -o oenc.ogg in.wav
fi

# Opus: the same 100 MB (9.4 minutes) as a WAV file, encoded at the default
# bit rate (96 kb/s for stereo) beside opusenc (libopusenc too, the same
# settings) and ffmpeg's libopus, and decoded to a 16-bit WAV at 48000 Hz
# beside opusdec (libopusfile; it dithers) and ffmpeg (its own decoder);
# peak memory of both tep jobs.
if want opus && command -v opusenc >/dev/null && "$tep" -r 44100 -c 2 in.sw in.wav 2>/dev/null &&
   "$tep" in.wav in.opus 2>/dev/null; then
  echo "== Opus: decode to WAV, encode from WAV (96 kb/s)"
  cmds=(-n 'tep opus->wav' "$tep in.opus dec.wav"
        -n 'opusdec --rate 48000' 'opusdec --quiet --rate 48000 in.opus odec.wav'
        -n 'tep wav->opus' "$tep in.wav enc.opus"
        -n 'opusenc --bitrate 96' 'opusenc --quiet --bitrate 96 in.wav oenc.opus')
  command -v ffmpeg >/dev/null && cmds+=(
        -n 'ffmpeg opus->wav' 'ffmpeg -loglevel error -y -i in.opus ffdec.wav'
        -n 'ffmpeg wav->opus libopus 96k' 'ffmpeg -loglevel error -y -i in.wav -c:a libopus -b:a 96k ffenc.opus')
  RUNS=${RUNS:-2} run opus "${cmds[@]}"
  /usr/bin/time -f "%M KiB  tep opus->wav" "$tep" in.opus dec.wav
  /usr/bin/time -f "%M KiB  tep wav->opus" "$tep" in.wav enc.opus
  /usr/bin/time -f "%M KiB  opusdec" opusdec --quiet --rate 48000 in.opus odec.wav
  /usr/bin/time -f "%M KiB  opusenc" opusenc --quiet --bitrate 96 in.wav oenc.opus
fi

# Chains: a chain of copies costs what one copy costs (copies are left out
# of a chain; the samples move between effects through buffers made once,
# nothing per block), two cheap effects in one run against two runs, and a
# chain against the same two effects run as two processes through a pipe.
if want chain; then
echo "== chains"
copies() { local words="copy" i; for ((i = 1; i < $1; i++)); do words+=" : copy"; done; echo "$words"; }
cmds=(-n 'tep copy' "$tep -c 2 in.sw c1.sw copy"
      -n 'tep copy x2' "$tep -c 2 in.sw c2.sw $(copies 2)"
      -n 'tep copy x10' "$tep -c 2 in.sw c10.sw $(copies 10)"
      -n 'tep highp 80' "$tep -c 2 in.sw h1.sw highp 80"
      -n 'tep highp 80 : lowp 5000' "$tep -c 2 in.sw h2.sw highp 80 : lowp 5000"
      -n 'tep highp 80 | tep lowp 5000' "$tep -c 2 in.sw -t sw - highp 80 | $tep -t sw -c 2 - hp2.sw lowp 5000"
      -n 'tep highp 80 : resample' "$tep -r 44100 -c 2 in.sw -r 16000 hr.sw highp 80 : resample"
      -n 'tep highp 80 | tep resample' "$tep -r 44100 -c 2 in.sw -t sw - highp 80 | $tep -t sw -r 44100 -c 2 - -r 16000 hp.sw resample")
RUNS=${RUNS:-5} run chain "${cmds[@]}"
fi

# trim: the last minute of a one-hour 44.1 kHz stereo file (the whole input
# is read to find its end; the tail goes through the temporary file) and the
# first minute (the reading stops after it), beside copies of that minute.
if want trim; then
echo "== trim: a minute of a one-hour stereo file"
for _ in 1 2 3 4 5 6 7; do cat in.sw; done | head -c $((3600 * 44100 * 4)) > hour.sw
minute=$((60 * 44100 * 4))
cmds=(-n 'tail -c (last minute)' "tail -c $minute hour.sw > last.tail"
      -n 'tep trim -60' "$tep -r 44100 -c 2 hour.sw last.sw trim -60"
      -n 'head -c (first minute)' "head -c $minute hour.sw > first.head"
      -n 'tep trim 0 60' "$tep -r 44100 -c 2 hour.sw first.sw trim 0 60")
run trim "${cmds[@]}"
cmp last.tail last.sw && cmp first.head first.sw
rm -f hour.sw
fi

# Start-up: a batch of tiny files, one process per file (what the README
# recommends), against the same loop of cat.  Loop in the shell, so both
# sides pay the same fork and exec.  TEP_OTHER=path/to/another/tep adds that
# build to the comparison (e.g. one linked with the codec libraries).
# Then 200 runs with no shell between hyperfine and the loop (-N): onto new
# names in an empty directory, and onto 200 existing files (replacing costs
# no fsync unless --sync is given), with the system calls of one run.
if want startup; then
echo "== start-up: 1000 tiny WAV -> au conversions"
python3 - <<'PY'
import wave
with wave.open('tiny.wav', 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(bytes(range(256)) * 4)  # 512 samples
PY
loop() { echo "for i in \$(seq 1000); do $1; done"; }
cmds=(-n 'cat x1000' "$(loop 'cat tiny.wav > tiny.out')"
      -n 'tep wav->au 16-bit x1000' "$(loop "$tep tiny.wav tiny16.au")"
      -n 'tep wav->au u-law x1000' "$(loop "$tep tiny.wav -U -b tinyu.au")")
[ -n "${TEP_OTHER:-}" ] && cmds+=(-n 'other tep wav->au 16-bit x1000' "$(loop "$(realpath "$TEP_OTHER") tiny.wav tinyo.au")")
RUNS=${RUNS:-5} run startup "${cmds[@]}"
echo "== start-up: 200 tiny WAV -> au conversions (hyperfine -N)"
mkdir -p old && for i in $(seq 200); do "$tep" tiny.wav "old/$i.au"; done
loop200() { echo "bash -c 'for i in \$(seq 200); do $1; done'"; }
cmds=(-n 'cat x200' "$(loop200 'cat tiny.wav > new/$i.au')"
      -n 'tep x200, new names' "$(loop200 "$tep tiny.wav new/\$i.au")"
      -n 'tep x200, replacing' "$(loop200 "$tep tiny.wav old/\$i.au")"
      -n 'tep --sync x200, replacing' "$(loop200 "$tep --sync tiny.wav old/\$i.au")")
[ -n "${TEP_OTHER:-}" ] && cmds+=(-n 'other tep x200, new names' "$(loop200 "$(realpath "$TEP_OTHER") tiny.wav new/\$i.au")")
hyperfine -N --warmup 3 --runs "${RUNS200:-40}" --prepare "bash -c 'rm -rf new && mkdir new'" \
  --export-markdown startup200.md "${cmds[@]}"
cat startup200.md
command -v strace >/dev/null && strace -c -o syscalls.txt "$tep" tiny.wav tiny16.au &&
  grep -E 'rt_sig|total' syscalls.txt
fi

# The progress line's cost: the 100 MB headerless conversion with standard
# error not a terminal (no line: one test of a flag a block), with
# --no-progress, and with --progress to a file (the clock read every 16
# blocks, a line every 5 s), written to standard output so that no fsync
# of a replaced file adds its noise; TEP_OTHER=path/to/tep adds a build without the
# progress line.
if want progress; then
echo "== progress line: off, on"
cmds=(-n 'tep sw->ul (not a terminal)' "$tep -c 2 in.sw -t ul - > out.ul"
      -n 'tep --no-progress sw->ul' "$tep --no-progress -c 2 in.sw -t ul - > out.ul"
      -n 'tep --progress sw->ul' "$tep --progress -c 2 in.sw -t ul - > out.ul 2>progress.log")
[ -n "${TEP_OTHER:-}" ] && cmds+=(-n 'other tep sw->ul' "$(realpath "$TEP_OTHER") -c 2 in.sw -t ul - > out.ul")
run progress "${cmds[@]}"
fi

if want memory; then
echo "== peak memory (KiB)"
for cmd in "$tep -c 2 in.sw -t uw -x out.uw" "$tep -c 2 in.sw out.ul" "$tep -c 2 in.sw rev.sw reverse"; do
  /usr/bin/time -f "%M KiB  $cmd" $cmd
done
fi
