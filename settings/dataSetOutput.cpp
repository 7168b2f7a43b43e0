// The output of one data set: committed at its end, rolled back otherwise.
#include "settings/dataSetOutput.h"

#include <unistd.h>

#include <utility>

#include "coalescent/deme.h"
#include "recombination/paupTrees.h"

TDataSetOutput::TDataSetOutput(std::string projectPath, std::string genotypePath,
                               bool genotypeTable)
    : projectPath_(std::move(projectPath)),
      genotypePath_(std::move(genotypePath)),
      genotypeTable_(genotypeTable) {}

TDataSetOutput::~TDataSetOutput() {
  if (!committed_) rollBack();
}

bool TDataSetOutput::commit(TDemeCollection& M) {
  TRunCollectingFiles& run = collectingFiles();
  // A text that could not grow holds no whole lines: flushWalkOutput passes
  // the shortage on before anything of it reaches a file.
  if (M.walkMrcaLines.fail() || M.walkTrueTrees.fail() || M.walkMutTrees.fail())
    M.flushWalkOutput(nullptr, nullptr, nullptr);
  bool ok = project.close() && genotype.close();
  if (ok && run.mrcaLines.isOpen()) ok = run.mrcaLines.append(M.walkMrcaLines.str());
  if (ok) ok = writeDataSetTrees(M.walkTrueTrees.str(), M.walkMutTrees.str());
  if (ok) ok = run.raiseCounts();
  // The batch file lists the project file last: once it names the file,
  // the data set counts.
  if (ok && project.written() && run.batchFile.isOpen())
    ok = run.batchFile.append(projectPath_ + "\n");
  if (!ok) {
    rollBack();
    return false;
  }
  run.markCommitted();
  committed_ = true;
  // The disk starts to take the large files of the data set while the next
  // one is simulated, so that taking the results to disk at the end of the
  // run finds little left to write.
  if (project.written()) startWriteBack(projectPath_);
  if (genotype.written()) startWriteBack(genotypePath_);
  return true;
}

void TDataSetOutput::rollBack() noexcept {
  project.discard();
  genotype.discard();
  if (!projectPath_.empty()) ::unlink(projectPath_.c_str());
  if (genotypeTable_ && !genotypePath_.empty()) ::unlink(genotypePath_.c_str());
  collectingFiles().rollBack();
}
