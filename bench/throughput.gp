# Throughput against buffer size: one panel per transform, one line per
# implementation. bench/report.py writes the data; scripts/bench runs
#   gnuplot -e "data_dir='DIR'; output='FILE'; columns=N" bench/throughput.gp
# where N is the number of implementations (the data files' columns 2..N+1).

set terminal pngcairo size 1400,1000 font ",11"
set output output
set datafile separator "\t"
set datafile missing "NaN"

set logscale x 2
set xrange [6:1400000]
set xtics ("8" 8, "64" 64, "1 KiB" 1024, "4 KiB" 4096, "64 KiB" 65536, "1 MiB" 1048576)
set yrange [0:*]
set xlabel "buffer size (bytes)"
set ylabel "MB/s (10^6 bytes per second)"
set grid
set key top left reverse Left

# Ri3zed dark red, the bare loop black and dashed, the peers in colours clear of both.
peer_colours = "#1f77b4 #2ca02c #9467bd #ff7f0e #17becf #8c564b #e377c2 #bcbd22"

set multiplot layout 2,2 title "Ri3zed, the bare OpenSSL DES loop and peers: throughput per call, key set-up included"
do for [transform in "DesEnc DesDec ZuEnc ZuDec"] {
    set title transform
    file = data_dir . "/throughput-" . transform . ".dat"
    # Column 2 is Ri3zed, column 3 the bare OpenSSL DES loop, then the peers.
    plot file using 1:2 with linespoints linewidth 3.5 linecolor rgb "#c00000" pointtype 7 \
             pointsize 1.3 title columnheader(2), \
         file using 1:3 with linespoints linewidth 2 dashtype 2 linecolor rgb "black" pointtype 6 \
             title columnheader(3), \
         for [c = 4:columns + 1] file using 1:c with linespoints linewidth 1.5 \
             linecolor rgb word(peer_colours, c - 3) pointtype 7 pointsize 0.7 title columnheader(c)
}
unset multiplot
