// Command line of brindlemoor: the usage text, the registration of the 51
// options, the run file "brm_run.txt" that stands in for an empty command
// line, and the reading and checking of every option.
//
// The options set run-wide statics of TSimSettings, AFS and GlobalRandom and
// the globals below; what main keeps for the loop of iterations is returned in
// a TRunOptions.
#ifndef BRM_SETTINGS_COMMANDLINE_H
#define BRM_SETTINGS_COMMANDLINE_H

#include <cstdint>
#include <string>

#include "core/cstring.h"

class AnyOption;

// Run-wide switches set by the command line.
extern bool consoleOutput;      // progress and echoes on the console (-q clears it)
extern bool OUTPUT_KORVANEL;    // Korvanel project and batch files (-x clears it)
extern bool OUTPUT_DNA_AS_SNP;  // DNA written as SNPs (-s)
// Argument vector built from the run file's option line (null otherwise).
extern char** newArg;

// The options that main keeps and hands on to the loop of iterations.
struct TRunOptions {
  int numSims = 0;                // -n
  int numBoot = 0;                // -b
  bool numBootGiven = false;      // -b given (any value)
  bool keepGiven = false;         // -k given
  int genotypic = 0;              // -g
  int phased = 0;                 // -p
  int jobs = 0;                   // -j
  bool seedGiven = false;         // -r
  int64_t seed = -1;              // -r value (signed); see runSeed()
  int numLoops = 20;              // -L (with -M)
  int minNumLoops = 10;           // -l (with -M)
  bool maximize = false;          // -M
  bool singleLHood = false;       // -Z
  int numRepetitions = 1;         // -R (parameter-file mode)
  int numIterations = 1;          // iterations requested (-E in template mode)
  bool templateMode = false;      // -t without -i
  bool estFileGiven = false;      // -e
  bool defFileGiven = false;      // -f or -F
  bool simpleParamsOnly = false;  // -F
  bool usedRunFile = false;       // the arguments came from "brm_run.txt"
  my_string parFileName;          // -i
  my_string tplFileName;          // -t
  my_string defFileName;          // -f / -F
  my_string estFileName;          // -e
  my_string initValuesFileName;   // --initValues
  my_string lhoodFileName;        // likelihood file of FREQ runs
  my_string drawnParamsFileName;  // drawn-parameters file (template mode with -e)

  // The run seed given with -r: the absolute value of the signed 32-bit
  // value, taken in 64 bits so that -2147483648 gives 2147483648.
  int64_t runSeed() const { return seed < 0 ? -seed : seed; }
};

// The version banner: "brindleMoor3 (ver 3.7.5 - 15.12.21)".
std::string versionBanner();

// The 92 lines of the usage text, in registration order.
const std::string* usageLines(int* count);

// Registers the usage text and the 51 options with the parser.
void registerOptions(AnyOption& opt);

// The current directory, read into a buffer that grows to fit any length;
// empty when it cannot be read.
std::string currentDirectory();

// Splits the run file's option line into words and makes them the new
// argument vector (program name first). Returns 1, or 0 with a message when
// the line holds no word.
int assignNewCmdLine(const my_string& line, int& argc, char**& argv);

// Releases the argument vector built by assignNewCmdLine.
void releaseNewCmdLine(int argc);

// Result of readCommandLine that lets the program go on.
constexpr int CMDLINE_GO_ON = -1;

// Reads the run file when argc is 1, parses and checks every option and
// tests the input files. Options must already be registered. Returns
// CMDLINE_GO_ON, or the exit status (0 after -v, 1 after a refusal).
int readCommandLine(AnyOption& opt, int& argc, char**& argv, const std::string& currentDir,
                    TRunOptions& run);

#endif
