# The user guide's picture of the filter: one panel per output, what it lets
# through at a 1 kHz cutoff, without and with resonance. Reads the CSV of
#   se_host response --setting 1.4236,0 --setting 1.4236,8 --csv CSV
# (44.1 kHz; 1.4236 V puts the cutoff at 1000 Hz):
#   gnuplot -e "csv='CSV'; png='OUT.png'" scripts/user_guide_response.gp
set terminal pngcairo size 1200,1300 font 'Sans,15'
set output png
set datafile separator ','
set multiplot layout 3,2 \
  title "NB\\_RAdu\\_Vozuza\\_Raraz: each output at Cutoff 1.42 V (1 kHz at 44.1 kHz)" \
  font 'Sans,18'
set logscale x
set xrange [20:20000]
set xtics ('20 Hz' 20, '50' 50, '100' 100, '500' 500, '1k' 1000, '5k' 5000, '10k' 10000, \
           '20k' 20000, '' 200 1, '' 2000 1)
set yrange [-40:25]
set ytics ('-40 dB' -40, '-30' -30, '-20' -20, '-10' -10, '0 dB' 0, '+10' 10, '+20' 20)
set grid lc rgb '#dddddd'
set arrow 1 from 1000, graph 0 to 1000, graph 1 nohead dt 2 lc rgb '#888888'
set label 1 'cutoff' at 1000, graph 0.93 offset 0.5,0 textcolor rgb '#666666' font 'Sans,13'
set key top left font 'Sans,14' opaque
set lmargin 10
set rmargin 3

# Columns: 2 Res volts, 5 frequency, 6.. the outputs in dB.
gentle(col) = strcol(2) eq '0' ? column(col) : NaN
resonant(col) = strcol(2) eq '8' ? column(col) : NaN
panel(col) = sprintf("plot csv skip 1 using 5:(gentle(%d)) with lines lw 3 lc rgb '#1f77b4' title 'Res 0 V', csv skip 1 using 5:(resonant(%d)) with lines lw 3 lc rgb '#e6550d' title 'Res 8 V'", col, col)

set title 'LPF, low-pass: darker; basses, pads' font 'Sans,15'
eval panel(6)
unset key
set title 'HPF, high-pass: thinner; hats, less rumble' font 'Sans,15'
eval panel(7)
set title 'BPF, band-pass: vocal, wah, telephone' font 'Sans,15'
eval panel(8)
set title 'NOTCH: all but the cutoff; phaser sweeps' font 'Sans,15'
eval panel(9)
set title 'PEAK:A: a boost at the cutoff; presence' font 'Sans,15'
eval panel(10)
set title 'PEAK:B: a boost, the stronger resonant peak' font 'Sans,15'
eval panel(11)
unset multiplot
