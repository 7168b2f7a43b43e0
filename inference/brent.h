// One-dimensional minimisation by Brent's method (golden-section steps and
// parabolic interpolation) inside a bracket, the search that every
// conditional maximisation step of an estimation runs.
#ifndef BRM_INFERENCE_BRENT_H
#define BRM_INFERENCE_BRENT_H

#include <functional>
#include <iosfwd>

// Golden-section ratio of the search.
constexpr double BRENT_CGOLD = 0.381966;
// Absolute part of the tolerance (protects a minimum at 0).
constexpr double BRENT_ZEPS = 2.220446049250313e-19;
// Iterations allowed before the search gives up.
constexpr int BRENT_MAX_ITER = 100;
// Relative tolerance of the fuzzy comparisons of the search.
constexpr double BRENT_FUZZ = 1e-7;

// Comparisons that treat two numbers as equal when they are exactly equal or
// differ by less than BRENT_FUZZ times the absolute value of the left one.
bool fuzzyEqual(double left, double right);
bool fuzzyLessEqual(double left, double right);
bool fuzzyGreaterEqual(double left, double right);

// Outcome of one search.
struct TBrentResult {
  double x = 0;            // best point found
  double fx = 0;           // f at that point
  double a = 0, b = 0;     // the bracket when the search ended
  double d = 0;            // last step
  double xm = 0;           // midpoint of the last bracket
  int iterations = 0;      // steps taken (each one evaluation of f after f(x0))
  int evaluations = 0;     // calls of f, the start point included
  bool converged = false;  // false: BRENT_MAX_ITER steps without meeting the tolerance
};

// Minimises f on the bracket [a, b] (a < b) from the start point x0, which
// must lie in the bracket, with relative tolerance tol. f(x0) is evaluated
// first. The result holds the best point and its value; converged is false
// after BRENT_MAX_ITER steps.
TBrentResult brentMinimize(double a, double b, double x0, double tol,
                           std::function<double(double)> const& f);

// "ERROR: <message>\n     in file mins at line <line>\n" on the stream.
void writeBrentErrorText(std::ostream& os, char const* message, int line);

#endif
