#include "inference/brent.h"

#include <cmath>
#include <ostream>

bool fuzzyEqual(double left, double right) {
  return left == right || std::fabs(left - right) < BRENT_FUZZ * std::fabs(left);
}

bool fuzzyLessEqual(double left, double right) { return left < right || fuzzyEqual(left, right); }

bool fuzzyGreaterEqual(double left, double right) {
  return left > right || fuzzyEqual(left, right);
}

namespace {

// Brent's working points: x the best so far, w the second best, v the
// previous w; e the step before last, d the last step.
struct TBrentState {
  double a, b;
  double x, w, v;
  double fx, fw, fv;
  double e = 0, d = 0;
};

double withSign(double magnitude, double sign) { return sign >= 0 ? magnitude : -magnitude; }

// A parabolic step through x, w and v when it stays well inside the bracket
// and shrinks fast enough; false when refused (d and e are left for the
// golden-section step, which overwrites them).
bool tryParabolicStep(TBrentState& s, double xm, double tol1, double tol2) {
  double r = (s.x - s.w) * (s.fx - s.fv);
  double q = (s.x - s.v) * (s.fx - s.fw);
  double p = (s.x - s.v) * q - (s.x - s.w) * r;
  q = 2.0 * (q - r);
  if (q > 0.0) p = -p;
  q = std::fabs(q);
  const double eOld = s.e;
  s.e = s.d;
  if (fuzzyGreaterEqual(std::fabs(p), std::fabs(0.5 * q * eOld)) ||
      fuzzyLessEqual(p, q * (s.a - s.x)) || fuzzyGreaterEqual(p, q * (s.b - s.x)))
    return false;
  s.d = p / q;
  const double u = s.x + s.d;
  if (u - s.a < tol2 || s.b - u < tol2) s.d = withSign(tol1, xm - s.x);
  return true;
}

void goldenSectionStep(TBrentState& s, double xm) {
  s.e = s.x >= xm ? s.a - s.x : s.b - s.x;
  s.d = BRENT_CGOLD * s.e;
}

// Narrows the bracket around the new point u and updates x, w and v.
void takePoint(TBrentState& s, double u, double fu) {
  if (fuzzyLessEqual(fu, s.fx)) {
    if (fuzzyGreaterEqual(u, s.x))
      s.a = s.x;
    else
      s.b = s.x;
    s.v = s.w;
    s.w = s.x;
    s.x = u;
    s.fv = s.fw;
    s.fw = s.fx;
    s.fx = fu;
    return;
  }
  if (u < s.x)
    s.a = u;
  else
    s.b = u;
  if (fuzzyLessEqual(fu, s.fw) || s.w == s.x) {
    s.v = s.w;
    s.w = u;
    s.fv = s.fw;
    s.fw = fu;
  } else if (fuzzyLessEqual(fu, s.fv) || s.v == s.x || s.v == s.w) {
    s.v = u;
    s.fv = fu;
  }
}

}  // namespace

TBrentResult brentMinimize(double a, double b, double x0, double tol,
                           std::function<double(double)> const& f) {
  TBrentState s;
  s.a = a;
  s.b = b;
  s.x = s.w = s.v = x0;
  s.fx = s.fw = s.fv = f(x0);
  TBrentResult res;
  res.evaluations = 1;
  double xm = 0.5 * (s.a + s.b);
  for (int iter = 0; iter < BRENT_MAX_ITER; ++iter) {
    xm = 0.5 * (s.a + s.b);
    const double tol1 = tol * std::fabs(s.x) + BRENT_ZEPS;
    const double tol2 = 2.0 * tol1;
    if (fuzzyLessEqual(std::fabs(s.x - xm), tol2 - 0.5 * (s.b - s.a))) {
      res.converged = true;
      break;
    }
    if (!(std::fabs(s.e) > tol1) || !tryParabolicStep(s, xm, tol1, tol2)) goldenSectionStep(s, xm);
    const double u = std::fabs(s.d) >= tol1 ? s.x + s.d : s.x + (s.d < 0 ? -tol1 : tol1);
    const double fu = f(u);
    ++res.evaluations;
    ++res.iterations;
    takePoint(s, u, fu);
  }
  res.x = s.x;
  res.fx = s.fx;
  res.a = s.a;
  res.b = s.b;
  res.d = s.d;
  res.xm = xm;
  return res;
}

void writeBrentErrorText(std::ostream& os, char const* message, int line) {
  os << "ERROR: " << message << "\n     in file mins at line " << line << "\n";
}
