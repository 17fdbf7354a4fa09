#!/usr/bin/env bash
# Runs a fixed set of tapline commands and keeps everything they print and
# write (standard output and error, exit codes, JSON, CSV, SVG, HTML, .ami),
# with build paths and timings blanked, so that two builds can be compared:
#   tools/output_snapshot.sh OLD_CHECKOUT/build/default OLD_CHECKOUT /tmp/old
#   tools/output_snapshot.sh build/default . /tmp/new && diff -r /tmp/old /tmp/new
# Usage: output_snapshot.sh BUILD_DIR SOURCE_DIR OUT_DIR (OUT_DIR new or empty)
set -u
B=$(cd "$1" && pwd); S=$(cd "$2" && pwd); mkdir -p "$3"; O=$(cd "$3" && pwd)
T=$B/bin/tapline
[ -z "$(ls -A "$O")" ] || { echo "output_snapshot.sh: $O is not empty" >&2; exit 2; }
cd "$O"
cp -r "$S/channels" ch; cp -r "$S/models" md
DPO=ch/DPO_4in_Meg7_THRU.s4p; FENG=ch/DPO_4in_Meg7_FENG89.s4p
CA=ch/CA_19p75dB_thru.s4p; CAF=ch/CA_19p75dB_fext1.s4p; CAN=ch/CA_19p75dB_next1.s4p
n=0
# c ARGS...: one command, its outputs kept as NN.out, NN.err, NN.rc and NN.cmd
c() { n=$((n+1)); local id=$(printf '%02d' $n); "$T" "$@" >"$id.out" 2>"$id.err"; echo $? > "$id.rc"; echo "$*" > "$id.cmd"; }
c help
c
c demo
mv eye.svg demo-eye.svg
c demo --json --report demo.html
c run --channel $DPO --bit-time 38.787878e-12 --bits 20000 --svg r1.svg --report r1.html --output r1.txt
c run --channel $DPO --bit-time 38.787878e-12 --bits 20000 --json --noise-rms 0.002 --prbs 15
c run --channel $DPO --bit-time 38.787878e-12 --statistical-only --json
c run --channel $DPO --bit-time 18.823529e-12 --ami md/tapline_rx_pam4.ami --aggressor $FENG --rj 0.188e-12 --ber 1e-6 --noise-rms 0.002 --bits 6000 --report p4.html --svg p4.svg
c run --channel $DPO --bit-time 18.823529e-12 --modulation pam4 --aggressor $FENG --aggressor-phase 0.3 --dj 0.5e-12 --ber 1e-6 --bits 6000 --json --threads 3
c run --input r1.txt --bit-time 38.787878e-12 --json
c run --input r1.txt --input-through-channel --channel $DPO --bit-time 38.787878e-12 --svg in.svg
c run --channel "$CA+$DPO" --bit-time 38.787878e-12 --bits 8000 --json
c run --channel $CA --bit-time 18.823529e-12 --set fwd.tap1=1.2 --set bwd.tap1=-0.5 --bits 8000 --block-size 777 --ignore-bits 300
c channel $DPO --bit-time 38.787878e-12
c channel $DPO --bit-time 38.787878e-12 --json --at 1e9 --at 13e9 --svg ch.svg
c channel $CA --bit-time 18.823529e-12 --aggressor $CAF --aggressor $CAN --modulation pam4 --rj 0.1e-12 --ber 1e-6 --json
c channel $DPO --ports 1,3,2,4 --bit-time 38.787878e-12
c params md/tapline_rx.ami
c params md/tapline_rx.ami --set fwd.tap1=1.2 --set fwd.tap0=0
c tune --channel $DPO --bit-time 38.787878e-12 --json --write-ami tuned.ami --statistical-only
c tune --channel $DPO --bit-time 38.787878e-12 --free fwd.tap0 --free fwd.tap1 --fix bwd.tap1=-0.3 --bits 3000
c sweep --channel $DPO --channel $CA --bit-time 38.787878e-12,18.823529e-12 --set fwd.tap1=1.2,1.4 --csv sw.csv --json-lines sw.jsonl --report sw.html
c sweep --channel $DPO --bit-time 38.787878e-12 --bits 3000 --jobs 2 --csv swb.csv
c sweep --channel $DPO --bit-time 38.787878e-12 --tune --csv swt.csv
c sweep --channel $DPO --channel $CA --bit-time 38.787878e-12 --emit-commands em
# run the emitted case commands, as a cluster would, for --collect
bash "$(printf '%02d' $n).out"
c sweep --collect em --csv col.csv --json-lines col.jsonl --report col.html
# errors
c run --bits 1
c run --nonsense 3
c run --bit-time abc
c frobnicate
c run --channel ch/nothing.s4p
c run --rj 1e-9 --bit-time 100e-12
c run --aggressor $FENG --aggressor-phase 0.1 --aggressor-phase 0.2
c run --statistical-only --svg x.svg
c channel
c params
c run --channel $DPO --aggressor ch/README.md
c run --input-through-channel
c run --prbs 9
c run --modulation qam
c run --ami md/nothere.ami
c sweep --bit-time 1e-10
c run --bit-time 1e-3 --statistical-only --bits 100
c run --help
c help run
c --version
c params md/tapline_rx.ami --jobs 4
c channel $DPO --bit-time 38.787878e-12 --block-size 7
c sweep --channel $DPO --svg sw.svg --output sw.txt --json
# normalise paths and timings
for f in $(find . -type f ! -name "*.s4p"); do
  sed -i -e "s#$B#BUILD#g" -e "s#$S#SRC#g" -e "s#$O#OUT#g" "$f"; done
sed -i -E 's/in [0-9.]+ s on [0-9]+ jobs/in T s on J jobs/; s/"seconds": *[0-9.e+-]+/"seconds": T/g' *.err *.out 2>/dev/null
sed -i -E 's/(Tuned in|tuned in|in) [0-9.]+ s/\1 T s/g' *.out *.err *.html 2>/dev/null
true
