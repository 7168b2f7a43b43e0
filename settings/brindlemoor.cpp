// Program entry of brindlemoor.
//
// UNFINISHED: only the start-up is built so far. The command line (or the run
// file "brm_run.txt") is read and checked, and in parameter-file mode the
// parameter file of the first iteration is read, its output directory made
// and its settings echoed. Template mode, the seeding of the generators, the
// loop of iterations and the simulations are not built yet: the program says
// so and exits with status 1.
#include <iostream>
#include <string>

#include "core/anyoption.h"
#include "settings/commandLine.h"
#include "settings/outputNames.h"
#include "settings/simSettings.h"

int main(int argc, char **argv) {
  const std::string startDir = currentDirectory();
  TRunOptions run;
  int status;
  {
    AnyOption options;
    registerOptions(options);
    status = readCommandLine(options, argc, argv, startDir, run);
  }
  if (status == CMDLINE_GO_ON) {
    if (run.templateMode) {
      std::cerr << "brindlemoor: template mode is not available yet in this build\n";
      status = 1;
    } else {
      TSimSettings settings;
      settings.generatedParFileName = run.parFileName;
      if (!settings.readInputFiles(false, false, run.parFileName, run.tplFileName, 0)) {
        std::cerr << "Unable to read input files. Exit program." << std::endl;
      } else {
        if (TSimSettings::isPopGrowthInParFile)
          std::cout << "\nPopulation growth detected in input file\n";
        else
          std::cout << "\nNo population growth detected in input file\n";
        std::cerr << "brindlemoor: simulation is not available yet in this build\n";
      }
      status = 1;
    }
  }
  if (KorSimulConditions.is_open()) KorSimulConditions.close();
  delete[] TSimSettings::sfsPools;
  TSimSettings::sfsPools = nullptr;
  if (newArg) releaseNewCmdLine(argc);
  return status;
}
