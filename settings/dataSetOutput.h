// Everything one data set writes, owned by one object: its Korvanel project
// file and genotype table, its line in the Korvanel batch file, its trees
// and MRCA lines, and its rows in every file that collects the data sets of
// the run (TRunCollectingFiles). The data set counts only when commit()
// succeeds, which the end of the data set alone calls; whatever is not
// committed is rolled back, by path, when the object goes: at the end of
// the data set, a stop, a failure or an exception. The roll-back allocates
// nothing (the names are made when the data set starts).
#ifndef BRM_SETTINGS_DATASETOUTPUT_H
#define BRM_SETTINGS_DATASETOUTPUT_H

#include <string>

#include "core/collectingFile.h"
#include "core/outputFile.h"

class TDemeCollection;

class TDataSetOutput {
 public:
  // The names of the data set's files; `genotypeTable`: the data set has a
  // genotype table to write (else no such file is touched).
  TDataSetOutput(std::string projectPath, std::string genotypePath, bool genotypeTable);
  ~TDataSetOutput();
  TDataSetOutput(TDataSetOutput const&) = delete;
  TDataSetOutput& operator=(TDataSetOutput const&) = delete;

  TOutputFile project, genotype;
  std::string const& projectPath() const { return projectPath_; }
  std::string const& genotypePath() const { return genotypePath_; }

  // Commits the data set: its files closed whole, its MRCA lines and trees
  // (taken from `M`) appended to their files, the numbers of observations
  // of the spectrum files raised, and last the project file listed in the
  // batch file. False when any of it failed (reported): everything of the
  // data set is then rolled back.
  bool commit(TDemeCollection& M);
  bool committed() const { return committed_; }
  // Removes the data set's project file and genotype table and cuts every
  // collecting file back to its last commit. Allocates nothing.
  void rollBack() noexcept;

 private:
  std::string projectPath_, genotypePath_;
  bool genotypeTable_ = false;
  bool committed_ = false;
};

#endif  // BRM_SETTINGS_DATASETOUTPUT_H
