# The spread of bootstrap spectra against the spread between data sets.
#
#   awk -v b=B -f bootstrap_spread.awk <name>_DAFpop0.obs
#
# The file holds, for every data set, its spectrum and its B bootstrap
# replicates (a run with -b B). For every cell of the spectrum it prints the
# mean over data sets of the standard deviation of the cell over the B
# replicates, divided by the standard deviation of the cell between the
# data sets.
NR > 2 {
  i = NR - 3; d = int(i / (b + 1)); r = i % (b + 1)
  for (k = 2; k <= NF; ++k) {
    if (r == 0) { s[k] += $k; q[k] += $k * $k } else { ws[d, k] += $k; wq[d, k] += $k * $k }
  }
  nd = d + 1; nf = NF
}
END {
  for (k = 2; k < nf; ++k) {
    m = s[k] / nd; between = sqrt((q[k] - nd * m * m) / (nd - 1)); w = 0
    for (d = 0; d < nd; ++d) { mm = ws[d, k] / b; w += sqrt((wq[d, k] - b * mm * mm) / (b - 1)) }
    printf "cell %d\t%.2f\n", k - 1, w / nd / between
  }
}
