// Conditional maximisation of one parameter: its search interval, the log10
// scale of log-uniform parameters, the Brent search on minus the likelihood
// and the checks of the estimate.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "inference/brent.h"
#include "inference/demogInference.h"

namespace {

constexpr double LN10 = 2.302585092994046;

double pow10Of(double t) { return std::exp(t * LN10); }

}  // namespace

double nextSearchMax(TParameter const& p, double x) {
  if (p.isBounded) return p.max;
  // Near the upper end of a positive range the search may go on past it;
  // with a range at or below 0 the ratio x / max means nothing.
  if (x > p.max || (p.max > 0 && p.max > x && x / p.max > 0.8)) return x + p.searchWidth / 3.0;
  return p.max;
}

int boundNearEstimate(TParameter const& p, double x, double tol) {
  if (!p.isBounded || p.isParamInRange || !(p.min < p.max)) return 0;
  const bool logScale = p.distribution == 1;
  if (logScale && !(p.min > 0 && x > 0)) return 0;
  auto scale = [logScale](double v) { return logScale ? std::log10(v) : v; };
  const double lo = scale(p.min), hi = scale(p.max), t = scale(x);
  // The Brent search stops within 2 tol |t| of its optimum, so an estimate
  // that close to a limit is not told apart from it either.
  const double margin = std::max(0.01 * (hi - lo), 2 * tol * std::fabs(t));
  if (t - lo <= margin) return -1;
  if (hi - t <= margin) return 1;
  return 0;
}

TParamSearchResult searchOneParameter(TParameter const& p, double currentLhood, double tol,
                                      bool console, std::function<double(double)> const& lhoodAt) {
  TParamSearchResult res;
  const double searchMin = p.searchMin, searchMax = p.searchMax;
  const double linLo = std::min(searchMin, searchMax), linHi = std::max(searchMin, searchMax);
  // A start outside the interval (a value read from a file, a boundary that
  // moved) would put Brent's first point outside its bracket.
  const double start = std::min(std::max(p.value, linLo), linHi);
  if (searchMin == searchMax) {
    res.status = PARAM_SEARCH_NOT_SEARCHED;
    res.value = start;
    res.lhood = currentLhood;
    return res;
  }
  const bool logScale = p.distribution == 1;
  double lo = searchMin, hi = searchMax, x0 = start;
  if (logScale) {
    lo = std::log10(lo);
    hi = std::log10(hi);
    x0 = std::log10(x0);
  }
  auto minusLhood = [&](double t) { return -lhoodAt(logScale ? pow10Of(t) : t); };
  const TBrentResult br = brentMinimize(std::min(lo, hi), std::max(lo, hi), x0, tol, minusLhood);
  if (!br.converged) {
    res.status = PARAM_SEARCH_FAILED;
    res.errorText = "Too many iterations in brent";
    res.errorLine = 309;
    return res;
  }
  double x = br.x;
  res.lhood = -br.fx;
  if (x < lo) {
    std::cerr << "\nError 1: estimate (" << x << ") is smaller than minimum value (" << lo
              << ") (a,b,d, xm): \t" << br.a << "\t" << br.b << "\t" << br.d << "\t" << br.xm
              << "\n";
    res.status = PARAM_SEARCH_FAILED;
    res.errorText = "Estimated parameters not within min-max values";
    res.errorLine = 187;
    return res;
  }
  if (logScale) {
    // exp(log10(m) x ln 10) can come out a few ulps below m: an estimate at
    // the lower end must not be taken for one below it.
    x = std::min(std::max(pow10Of(x), linLo), linHi);
  }
  res.value = x;
  if (x < searchMin || x < p.min) {
    if (console)
      std::cout << "\n (new best, min, inf,ax, bx, cx)" << x << "\t" << p.min << "\t" << searchMin
                << "\t" << lo << "\t" << x0 << "\t" << hi << "\n";
    std::cerr << "Error: Estimated value is smaller than predefined minimum" << std::endl;
    res.status = PARAM_SEARCH_BELOW_MINIMUM;
  }
  return res;
}
