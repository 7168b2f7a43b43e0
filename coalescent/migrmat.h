// Migration matrices between demes and the historical events of a
// demographic model.
#ifndef BRM_COALESCENT_MIGRMAT_H
#define BRM_COALESCENT_MIGRMAT_H

#include <cstdint>
#include <iosfwd>

// Kinds of model matrices built by the model-matrix constructor. Any int is a
// valid value (the fixed underlying type), so that other values can stand
// for the island model.
enum Matrix_Type : int {
  CIRCULAR_STEPPING_STONE = 0,
  LINEAR_STEPPING_STONE = 1,
  TWO_DIM_STEPPING_STONE = 2,  // torus of n x n demes
  ISLAND_MODEL = 3             // any other value is an island model as well
};

// Square matrix of migration rates: rows[i][j] is the rate at which a lineage
// of deme i moves to deme j, backward in time. The diagonal is ignored.
class TMigrationMatrix {
 public:
  double** rows = nullptr;  // size owned rows of size doubles
  int size = 0;             // number of demes
  double totMigrProb = 0;   // sum of the elements after compute_total_migration_prob
  char name[2000] = {};     // name of the file a matrix came from (kept for copies)

  TMigrationMatrix() = default;
  TMigrationMatrix(TMigrationMatrix const& src);
  // Model matrix of rate m between neighbouring demes (see Matrix_Type);
  // a torus has n x n demes.
  TMigrationMatrix(int const& n, Matrix_Type const& type, double const& m);
  ~TMigrationMatrix();

  TMigrationMatrix& operator=(TMigrationMatrix const& src);
  bool operator==(TMigrationMatrix const& other) const;

  // Without rows: size x size zeros, returns 1 (an allocation failure leaves
  // an empty matrix and is passed on). With rows: releases them and leaves
  // an empty matrix of size 0 (returns 1).
  int allocate_matrix();
  // Releases the rows; no rows, size 0; returns 1.
  int de_allocate_matrix();

  void reset_matrix(double const& value);
  void set_elems(double const& value);
  // totMigrProb := sum of all elements; when not 0 every element is divided
  // by it and true is returned.
  bool compute_total_migration_prob();

  void display_matrix(std::ostream& os) const;
};

std::ostream& operator<<(std::ostream& os, TMigrationMatrix const& M);

// One historical or sampling event, kept in time order (sort key `time`).
// A plain record: the sorted event arrays copy and zero it byte-wise.
class THistoricalEvent {
 public:
  int64_t time = 0;          // generations before the present
  double timeCT = 0;         // the time in CT units, set by the engine
  int source = 0;            // lineages leave this deme (backward in time)
  int sink = 0;              // ... and join this one, which is resized etc.
  double migrants = 0;       // proportion of the source's lineages moved
  double newSize = 0;        // relative size, absolute size or bottleneck intensity
  double newGrowthRate = 0;  // per generation (0 when kept)
  bool keepGrowth = false;
  int newMigrMat = 0;  // matrix in force from this event on (-1 when kept)
  bool keepMigrMat = false;
  bool noMigr = false;          // migration stops from this event on
  bool activateSample = false;  // an ancient sample of deme `source` enters
  bool instBot = false;         // instantaneous bottleneck of the source
  bool absoluteResize = false;  // newSize is an absolute size
};

// Reads one event line; never fails by itself (unreadable numbers become 0):
// the stream's state tells whether a line was read. Deme and matrix numbers
// are stored as read; the caller checks them against the model.
std::istream& operator>>(std::istream& is, THistoricalEvent& E);
// Writes the event for the settings echo.
std::ostream& operator<<(std::ostream& os, THistoricalEvent const& E);

#endif
