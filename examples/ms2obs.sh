#!/bin/sh
# Observed derived-allele spectra (.obs) from the output of ms or scrm.
#
#   sh ms2obs.sh NAME SITES SIZE... < ms_output
#
# NAME   the name of the template (or parameter file) without extension: the
#        files written are NAME_DAFpop<p>.obs and, with two or more demes,
#        NAME_jointDAFpop<i>_<j>.obs for every pair i > j.
# SITES  the number of sites of one locus (one ms replicate); every
#        replicate is one locus of the same data set, so the monomorphic cell
#        is SITES x replicates less the sites segregating in the sample (a
#        site segregating elsewhere lands in cell [0][0] of a pair too).
# SIZE   the sample size of each deme, in the order of ms's -I (one size
#        without -I); their sum is the sample size of the ms command.
#        When the first line of the input is the ms (or scrm) command, the
#        sizes are checked against its sample size and its -I.
#
# Haplotypes are the lines of 0 and 1 after "positions:" (0 ancestral, 1
# derived); trees (-T) and other lines are skipped. One observation is
# written per file, all replicates together.
set -eu
if [ $# -lt 3 ]; then
  echo "usage: sh ms2obs.sh NAME SITES SIZE... < ms_output" >&2
  exit 2
fi
name=$1
sites=$2
shift 2
awk -v name="$name" -v sites="$sites" -v sizes="$*" '
function fail(text) { print "ms2obs.sh: " text > "/dev/stderr"; bad = 1; exit 1 }
function flush(   s, p, c, k, i, j) {
  if (nhap == 0 && segsites == 0) return
  if (nhap != total) fail("replicate " reps " has " nhap " haplotypes, not " total)
  for (s = 1; s <= segsites; ++s) {
    k = 0
    for (p = 0; p < npop; ++p) {
      c[p] = 0
      for (i = 0; i < size[p]; ++i) c[p] += substr(hap[k + i], s, 1) == "1"
      k += size[p]
    }
    for (p = 0; p < npop; ++p) one[p, c[p]]++
    for (i = 1; i < npop; ++i)
      for (j = 0; j < i; ++j) two[i, j, c[i], c[j]]++
  }
  nhap = 0
}
BEGIN {
  npop = split(sizes, size, " ")
  for (p = 0; p < npop; ++p) size[p] = size[p + 1] + 0
  total = 0
  for (p = 0; p < npop; ++p) {
    if (size[p] < 1) fail("sample size " size[p] " of deme " p " is not a positive number")
    total += size[p]
  }
  if (sites + 0 < 1) fail("number of sites " sites " is not a positive number")
  reps = 0; nhap = 0; segsites = 0; allSeg = 0
}
# The command line that ms and scrm write first: the sizes given must be
# its sample size (one deme) or the sizes of its -I, in that order.
NR == 1 && $1 ~ /(^|\/)(ms|scrm)$/ {
  given = size[0]
  for (p = 1; p < npop; ++p) given = given " " size[p]
  demes = 1; want = $2 + 0
  for (f = 3; f <= NF; ++f)
    if ($f == "-I") {
      demes = $(f + 1) + 0; want = ""
      for (p = 0; p < demes; ++p) want = want (p ? " " : "") ($(f + 2 + p) + 0)
      break
    }
  if (demes != npop || given != want "")
    fail("the sample sizes given (" given ") disagree with those of the command on line 1 (" \
         (demes > 1 ? "-I " demes " " : "sample of ") want ")")
  next
}
/^\/\// { flush(); ++reps; segsites = 0; inHaps = 0; next }
/^segsites:/ { segsites = $2 + 0; allSeg += segsites; next }
/^positions:/ { inHaps = 1; next }
inHaps && /^[01]+$/ {
  if (length($0) != segsites) fail("replicate " reps ": a haplotype of " length($0) " sites, not " segsites)
  hap[nhap++] = $0
  next
}
END {
  if (bad) exit 1
  flush()
  if (bad) exit 1
  if (reps == 0) fail("no replicate (no line starting with //) in the input")
  mono = sites * reps - allSeg
  if (mono < 0) fail("more segregating sites (" allSeg ") than sites (" sites * reps ")")
  for (p = 0; p < npop; ++p) {
    file = name "_DAFpop" p ".obs"
    print "1 observations" > file
    line = ""
    for (k = 0; k <= size[p]; ++k) line = line (k ? "\t" : "") "d" p "_" k
    print line > file
    line = ""
    for (k = 0; k <= size[p]; ++k) line = line (k ? "\t" : "") (one[p, k] + (k == 0 ? mono : 0))
    print line > file
    close(file)
  }
  for (i = 1; i < npop; ++i)
    for (j = 0; j < i; ++j) {
      file = name "_jointDAFpop" i "_" j ".obs"
      print "1 observations" > file
      line = ""
      for (k = 0; k <= size[j]; ++k) line = line "\t" "d" j "_" k
      print line > file
      for (r = 0; r <= size[i]; ++r) {
        line = "d" i "_" r
        for (k = 0; k <= size[j]; ++k)
          line = line "\t" (two[i, j, r, k] + (r == 0 && k == 0 ? mono : 0))
        print line > file
      }
      close(file)
    }
}'
