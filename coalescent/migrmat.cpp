#include "coalescent/migrmat.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <new>

#include "core/cstring.h"

// ---------------------------------------------------------------------------
// TMigrationMatrix

namespace {

// n rows of n zeros. A failed allocation releases the rows made so far and
// is passed on.
double** newZeroRows(int n) {
  double** rows = new double*[n]();
  try {
    for (int i = 0; i < n; ++i) rows[i] = new double[n]();
  } catch (...) {
    for (int i = 0; i < n; ++i) delete[] rows[i];
    delete[] rows;
    throw;
  }
  return rows;
}

}  // namespace

TMigrationMatrix::TMigrationMatrix(TMigrationMatrix const& src) { *this = src; }

TMigrationMatrix::TMigrationMatrix(int const& n, Matrix_Type const& type, double const& m) {
  if (n <= 0) return;
  if (type == TWO_DIM_STEPPING_STONE) {
    // n x n demes on a torus; deme (r, c) has index r * n + c.
    if (n > 46340) return;  // n * n would not fit an int
    size = n * n;
    if (!allocate_matrix()) return;
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        const int i = r * n + c;
        rows[i][((r + n - 1) % n) * n + c] = m;
        rows[i][((r + 1) % n) * n + c] = m;
        rows[i][r * n + (c + n - 1) % n] = m;
        rows[i][r * n + (c + 1) % n] = m;
        rows[i][i] = 0;  // a 1 x 1 or 2 x 2 torus wraps onto itself
      }
    }
    return;
  }
  size = n;
  if (!allocate_matrix()) return;
  for (int i = 0; i < n; ++i) {
    switch (type) {
      case CIRCULAR_STEPPING_STONE:
        rows[i][(i + n - 1) % n] = m;
        rows[i][(i + 1) % n] = m;
        rows[i][i] = 0;
        break;
      case LINEAR_STEPPING_STONE:
        if (i > 0) rows[i][i - 1] = m;
        if (i + 1 < n) rows[i][i + 1] = m;
        break;
      default:
        for (int j = 0; j < n; ++j)
          if (j != i) rows[i][j] = m;
        break;
    }
  }
}

TMigrationMatrix::~TMigrationMatrix() { de_allocate_matrix(); }

int TMigrationMatrix::allocate_matrix() {
  if (rows) {
    de_allocate_matrix();
    return 1;
  }
  if (size <= 0) {
    size = 0;
    return 1;
  }
  try {
    rows = newZeroRows(size);
  } catch (...) {
    size = 0;
    throw;
  }
  return 1;
}

int TMigrationMatrix::de_allocate_matrix() {
  if (rows) {
    for (int i = size - 1; i >= 0; --i) delete[] rows[i];
    delete[] rows;
    rows = nullptr;
  }
  size = 0;
  return 1;
}

TMigrationMatrix& TMigrationMatrix::operator=(TMigrationMatrix const& src) {
  if (this == &src) return *this;
  de_allocate_matrix();
  totMigrProb = src.totMigrProb;
  std::memcpy(name, src.name, sizeof(name));
  name[sizeof(name) - 1] = '\0';
  if (!src.rows) return *this;  // an empty source gives an empty matrix
  rows = newZeroRows(src.size);
  size = src.size;
  for (int i = 0; i < size; ++i) std::memcpy(rows[i], src.rows[i], sizeof(double) * size);
  return *this;
}

bool TMigrationMatrix::operator==(TMigrationMatrix const& other) const {
  if (!rows || !other.rows || size != other.size) return false;
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j)
      if (rows[i][j] != other.rows[i][j]) return false;
  return true;
}

void TMigrationMatrix::reset_matrix(double const& value) { set_elems(value); }

void TMigrationMatrix::set_elems(double const& value) {
  if (!rows) return;
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) rows[i][j] = value;
}

bool TMigrationMatrix::compute_total_migration_prob() {
  totMigrProb = 0;
  if (!rows) return false;
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) totMigrProb += rows[i][j];
  if (totMigrProb == 0) return false;
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) rows[i][j] /= totMigrProb;
  return true;
}

void TMigrationMatrix::display_matrix(std::ostream& os) const {
  if (!rows) {
    os << "Matrix contains no data"
       << "\n";
    return;
  }
  os.setf(std::ios::fixed, std::ios::floatfield);
  os.setf(std::ios::showpoint);
  os.setf(std::ios::right, std::ios::adjustfield);
  os.precision(7);
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) os << std::setw(10) << rows[i][j] << " ";
    os << "\n";
  }
}

std::ostream& operator<<(std::ostream& os, TMigrationMatrix const& M) {
  M.display_matrix(os);
  os << "\n";
  return os;
}

// ---------------------------------------------------------------------------
// THistoricalEvent

namespace {

bool isFieldSeparator(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The field that starts at *pos, up to the next separator or the end of the
// text; *pos moves past the separator. Leading separators are not skipped: a
// separator met first gives an empty field.
my_string nextField(my_string const& line, int* pos) {
  int end = *pos;
  while (end < line.len && !isFieldSeparator(line.str[end])) ++end;
  my_string field = line.extract_between(*pos, end);
  *pos = end < line.len ? end + 1 : end;
  return field;
}

// Decimal conversion of the start of the field; text that does not begin with
// a number gives 0.
double toNumber(my_string const& field) { return std::strtod(field.str, nullptr); }

// Truncation toward zero that stays defined for any value: values beyond the
// type's range saturate and NaN gives the type's smallest value, which no
// range check accepts as a deme or matrix number.
template <typename Int>
Int truncateTo(double x) {
  if (std::isnan(x)) return std::numeric_limits<Int>::min();
  // Both bounds are exact powers of two as doubles.
  const double lo = static_cast<double>(std::numeric_limits<Int>::min());
  const double hi = -lo;
  if (x <= lo) return std::numeric_limits<Int>::min();
  if (x >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

}  // namespace

std::istream& operator>>(std::istream& is, THistoricalEvent& E) {
  // The line is taken whole: a leading blank is kept and gives an empty
  // first field. Runs of separators count as one; comments and trailing
  // blanks are cut.
  my_string line;
  line.read_to_delim(is);
  line.remove_repeated_seperators();
  line.remove_comments();
  line.remove_trailing_blanks();

  my_string lower = line;
  lower.to_lower();
  E.instBot = lower.contains("instbot");
  E.absoluteResize = lower.contains("absoluteresize");

  int pos = 0;
  const int64_t time = truncateTo<int64_t>(toNumber(nextField(line, &pos)));
  E.time = time < 0 ? 0 : time;
  E.source = truncateTo<int>(toNumber(nextField(line, &pos)));
  E.sink = truncateTo<int>(toNumber(nextField(line, &pos)));
  E.migrants = toNumber(nextField(line, &pos));
  E.newSize = toNumber(nextField(line, &pos));

  my_string growth = nextField(line, &pos);
  growth.to_lower();
  if (growth.contains("keep")) {
    E.keepGrowth = true;
    E.newGrowthRate = 0;
  } else {
    E.keepGrowth = false;
    E.newGrowthRate = toNumber(growth);
  }

  my_string matrix = nextField(line, &pos);
  matrix.to_lower();
  if (matrix.contains("keep")) {
    E.keepMigrMat = true;
    E.newMigrMat = -1;
  } else {
    E.keepMigrMat = false;
    E.newMigrMat = truncateTo<int>(toNumber(matrix));
  }
  E.noMigr = matrix.contains("nomig");
  return is;
}

std::ostream& operator<<(std::ostream& os, THistoricalEvent const& E) {
  if (E.activateSample) {
    os << "\n#Make lineages of deme " << E.source << " active at time " << E.time << "\n";
    return os;
  }
  const char* sizeLabel = "\n#New relative size : ";
  if (E.instBot) sizeLabel = "\n#Bot. intensity    : ";
  if (E.absoluteResize) sizeLabel = "\n#New absolute size : ";
  os << "\n#Time              : " << E.time << "\n#Source            : " << E.source
     << "\n#Sink              : " << E.sink << "\n#Migrants          : " << E.migrants << sizeLabel
     << E.newSize << "\n#New growth rate   : " << E.newGrowthRate
     << "\n#New migr. matrix  : " << E.newMigrMat;
  if (E.instBot) os << "\n#Instantaneous bottleneck\n";
  return os;
}
