// Output file names, output directory and the settings echo file.
#include "settings/outputNames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "core/outputFile.h"
#include "core/public.h"
#include "settings/simSettings.h"

TOutputFile KorSimulConditions;

namespace {

my_string withSuffix(const my_string& prefix, const char* suffix) {
  my_string out = prefix;
  out += suffix;
  return out;
}

}  // namespace

namespace {

// Directories locked by this process: their descriptors hold the locks.
struct TLockedDirectory {
  dev_t device;
  ino_t inode;
  int fd;
};

std::vector<TLockedDirectory>& lockedDirectories() {
  static std::vector<TLockedDirectory> dirs;
  return dirs;
}

my_string outputDirectoryName(const my_string& fileName) {
  my_string generic = fileName;
  generic.remove_extension();
  generic.remove_path();
  return generic;
}

}  // namespace

namespace {

// Whether a name is that of a folder of temporary site files ("garbage"
// and a batch number).
bool isTempSiteFolderName(std::string const& name) {
  static const std::string prefix = "garbage";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a name is that of a temporary site file ("Ind_", two numbers
// joined by "_", ".tmp").
bool isTempSiteFileName(std::string const& name) {
  static const std::string prefix = "Ind_", suffix = ".tmp";
  if (name.size() < prefix.size() + suffix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  // Between them: digits, one "_", digits.
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const auto first = name.begin() + static_cast<long>(prefix.size());
  const auto last = name.end() - static_cast<long>(suffix.size());
  const auto join = std::find(first, last, '_');
  return join != first && join != last && join + 1 != last && std::all_of(first, join, isDigit) &&
         std::all_of(join + 1, last, isDigit);
}

// A temporary site folder that a killed run of this program left: its
// program's files go, and the folder too when nothing else is left in it
// (a file of the user's stays, and so does the folder).
void removeTempSiteFolder(std::filesystem::path const& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(typeError) && !it->is_symlink(typeError) && isTempSiteFileName(name))
      files.push_back(it->path());
  }
  for (auto const& f : files) std::filesystem::remove(f, ec);
  std::filesystem::remove(folder / TDemeCollection::kTempSiteFolderMark, ec);
  ::rmdir(folder.c_str());
}

// What a run killed in the output directory left there: its temporary site
// folders (those that hold the program's mark) and the part files of a file
// it was replacing (a second signal during the clean-up), each by a name
// that no user gives a file of theirs. The directory is this run's alone
// once locked, so none of them belongs to a run under way.
void removeLeftoversOfKilledRun(char const* dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  std::vector<std::filesystem::path> folders, parts;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (it->is_directory(typeError) && !it->is_symlink(typeError) && isTempSiteFolderName(name) &&
        std::filesystem::is_regular_file(it->path() / TDemeCollection::kTempSiteFolderMark,
                                         typeError))
      folders.push_back(it->path());
    else if (it->is_regular_file(typeError) && !it->is_symlink(typeError) && isPartFileName(name))
      parts.push_back(it->path());
  }
  for (auto const& p : folders) removeTempSiteFolder(p);
  for (auto const& p : parts) std::filesystem::remove(p, ec);
}

// The result files of an estimation (-M) or of a single likelihood (-Z)
// that an earlier run left in the output directory. They go as soon as the
// directory is this run's, whatever the run does next: a run stopped or
// failed before its own results are written leaves none, never an earlier
// run's estimate beside its own files (a resumed batch of jobs looks for the
// best-likelihood file, a merge reads it).
void removeEstimatesOfEarlierRun(const my_string& dir) {
  for (char const* suffix : {".bestlhoods", ".pv", "_maxL.rsf", "_maxL.par", ".brent_lhoods"}) {
    my_string path = dir;
    path += "/";
    path += dir;
    path += suffix;
    removeRegularFile(path.str);
  }
}

}  // namespace

bool outputDirectoryExists(const my_string& fileName) {
  const my_string dir = outputDirectoryName(fileName);
  struct stat st;
  return dir.len > 0 && ::lstat(dir.str, &st) == 0 && S_ISDIR(st.st_mode);
}

bool lockOutputDirectory(const my_string& fileName) {
  const my_string dir = outputDirectoryName(fileName);
  if (dir.len == 0 || dir == "." || dir == "..") return true;  // refused by the names
  makeDir(dir.str);
  const int fd = ::open(dir.str, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be used is reported where its files are made.
  if (fd < 0) return true;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return true;
  }
  for (TLockedDirectory const& d : lockedDirectories()) {
    if (d.device == st.st_dev && d.inode == st.st_ino) {
      ::close(fd);
      return true;
    }
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK) return true;  // a file system without locks
    std::cerr << "Another run is writing into the output directory \"" << dir
              << "\": two runs of the same file name cannot share it. Exiting program."
              << std::endl;
    return false;
  }
  lockedDirectories().push_back({st.st_dev, st.st_ino, fd});
  removeLeftoversOfKilledRun(dir.str);
  removeEstimatesOfEarlierRun(dir);
  return true;
}

void releaseOutputDirectoryLocks() {
  for (TLockedDirectory const& d : lockedDirectories()) ::close(d.fd);
  lockedDirectories().clear();
}

int buildOutputNames(TSimSettings& s, const my_string& fileName, int run) {
  s.parFileName = fileName;
  my_string generic = fileName;
  generic.remove_extension();
  generic.remove_path();
  s.genericName = generic;
  if (generic.len == 0 || generic == "." || generic == "..") {
    std::cerr << "Invalid parameter file name \"" << fileName
              << "\": it gives no name for the output directory" << std::endl;
    return 0;
  }

  TSimSettings::workingDirectory = withSuffix(generic, "/");
  const my_string& dir = TSimSettings::workingDirectory;

  my_string runName = generic;
  runName += "_";
  runName += std::to_string(run + 1).c_str();
  my_string inDir = dir;
  inDir += runName;

  s.korBatchFileName = withSuffix(inDir, ".krb");
  s.f4gtFilePrefix = inDir;
  s.korProjectFilePrefix = inDir;
  s.batFileName = withSuffix(inDir, ".bat");
  s.paupFileName = withSuffix(inDir, ".paup");
  s.trueTreesFileName = withSuffix(inDir, "_true_trees.trees");
  s.mutTreesFileName = withSuffix(inDir, "_mut_trees.trees");
  if (TSimSettings::SNPascertainment)
    s.ascTreesFileName = withSuffix(inDir, "_asc_trees.trees");
  else
    s.ascTreesFileName = "";
  my_string logName = dir;
  logName += generic;
  s.logFileName = withSuffix(logName, ".log");
  s.simparamFileName = withSuffix(inDir, ".simparam");

  makeDir(generic.str);
  if (!isDirectory(generic.str)) {
    struct stat st;
    if (stat(generic.str, &st) == 0)
      std::cerr << "Unable to use output directory \"" << generic
                << "\": a file of that name exists and is not a directory" << std::endl;
    else
      std::cerr << "Unable to create output directory \"" << generic << "\"" << std::endl;
    // A failure of the output, not of the file being read.
    noteOutputFailure();
    return 0;
  }
  if (!lockOutputDirectory(fileName)) return 0;
  return 1;
}

bool openSettingsEcho(const TSimSettings& s) {
  my_string path = "./";
  path += s.simparamFileName;
  if (!KorSimulConditions.open(path.str, std::ios::out | std::ios::trunc)) return false;
  KorSimulConditions << "Simulation parameters for current simulations\n"
                     << "=============================================\n\n";
  return true;
}
