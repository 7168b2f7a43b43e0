/*
 * Parses command-line arguments and a resource file into per-option value slots. Registration
 * fills two sets of parallel tables, one for long names and one for characters, each entry holding
 * a kind and a slot number taken from g_value_counter_, so a name and a character registered in
 * one call share a slot. valueStoreOK creates the slot array once, sized by the registrations made
 * so far, so every option must be registered before processCommandArgs, processFile or
 * processOptions. Both passes store copied values into the slots, a later value replacing an
 * earlier one, and the command-line pass also records unknown words, free-argument positions,
 * repeated options and one-dash long words for the caller.
 */
#include "core/anyoption.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

// ---------------------------------------------------------------------------
// Construction and storage
// ---------------------------------------------------------------------------

AnyOption::AnyOption() { init(); }

AnyOption::AnyOption(int maxOptions) { init(maxOptions, maxOptions); }

AnyOption::AnyOption(int maxOptions, int maxCharOptions) { init(maxOptions, maxCharOptions); }

AnyOption::~AnyOption() { cleanup(); }

void AnyOption::init() { init(10, 10); }

// Frees any earlier tables first, so calling init again drops every registration, value and usage
// line and restores the default settings.
void AnyOption::init(int maxOptions, int maxCharOptions) {
  cleanup();
  // A capacity below one would never grow (the capacity doubles).
  max_options_ = maxOptions < 1 ? 1 : maxOptions;
  max_char_options_ = maxCharOptions < 1 ? 1 : maxCharOptions;
  // The usage table starts with room for three lines and doubles whenever addUsage fills it.
  max_usage_lines_ = 3;
  option_counter_ = 0;
  optchar_counter_ = 0;
  g_value_counter_ = 0;
  usage_lines_ = 0;
  new_argc_ = 0;
  max_legal_args_ = 0;
  argc_ = 0;
  argv_ = nullptr;
  appname_ = nullptr;
  filename_ = nullptr;
  command_set_ = false;
  file_set_ = false;
  posix_style_ = true;
  verbose_ = false;
  print_usage_ = false;
  // Lets printUsage print once; printUsage clears this flag after the first print.
  print_help_ = true;
  opt_prefix_char_ = '-';
  long_opt_prefix_[0] = '-';
  long_opt_prefix_[1] = '-';
  long_opt_prefix_[2] = '\0';
  file_delimiter_char_ = ':';
  file_comment_char_ = '#';
  equalsign_ = '=';
  whitespace_ = ' ';
  // An allocation failure here ends the process with RETURN_PROBLEM instead of returning to the
  // caller.
  if (!alloc()) {
    std::cerr << std::endl << "OPTIONS ERROR : Failed allocating memory" << std::endl;
    std::cerr << "Exiting." << std::endl;
    std::exit(RETURN_PROBLEM);
  }
}

bool AnyOption::alloc() {
  // Does nothing while the tables exist; cleanup clears mem_allocated_, which lets init allocate
  // again.
  if (mem_allocated_) return true;
  // Each table has one entry more than its capacity, so a capacity of 10 gives 11 entries.
  int n = max_options_ + 1;
  options_ = static_cast<const char**>(std::malloc(n * sizeof(const char*)));
  optiontype_ = static_cast<int*>(std::malloc(n * sizeof(int)));
  optionindex_ = static_cast<int*>(std::malloc(n * sizeof(int)));
  int m = max_char_options_ + 1;
  optionchars_ = static_cast<char*>(std::malloc(m * sizeof(char)));
  optchartype_ = static_cast<int*>(std::malloc(m * sizeof(int)));
  optcharindex_ = static_cast<int*>(std::malloc(m * sizeof(int)));
  usage_ = static_cast<const char**>(std::malloc((max_usage_lines_ + 1) * sizeof(const char*)));
  mem_allocated_ = true;
  if (!options_ || !optiontype_ || !optionindex_ || !optionchars_ || !optchartype_ ||
      !optcharindex_ || !usage_)
    return false;
  for (int i = 0; i < n; ++i) {
    options_[i] = nullptr;
    optiontype_[i] = 0;
    optionindex_[i] = -1;
  }
  for (int i = 0; i < m; ++i) {
    // '0' marks a character entry that is not in use.
    optionchars_[i] = '0';
    optchartype_[i] = 0;
    optcharindex_[i] = -1;
  }
  for (int i = 0; i <= max_usage_lines_; ++i) usage_[i] = nullptr;
  return true;
}

// free ignores null pointers, so cleanup may run on a parser that has never allocated, as init
// does during construction.
void AnyOption::cleanup() {
  std::free(options_);
  std::free(optiontype_);
  std::free(optionindex_);
  std::free(optionchars_);
  std::free(optchartype_);
  std::free(optcharindex_);
  std::free(usage_);
  options_ = nullptr;
  optiontype_ = optionindex_ = nullptr;
  optionchars_ = nullptr;
  optchartype_ = optcharindex_ = nullptr;
  usage_ = nullptr;
  // values_ holds values_size_ copies owned by the parser, each freed here along with the array.
  if (values_) {
    for (int i = 0; i < values_size_; ++i) std::free(values_[i]);
    std::free(values_);
  }
  values_ = nullptr;
  values_size_ = 0;
  std::free(new_argv_);
  new_argv_ = nullptr;
  new_argc_ = 0;
  mem_allocated_ = false;
}

// Grows an array of n entries to newN entries, filling the new ones.
template <typename T>
static bool growArray(T*& array, int n, int newN, T fill) {
  // realloc leaves the old block in place on failure, so array is unchanged whenever false is
  // returned.
  T* grown = static_cast<T*>(std::realloc(array, newN * sizeof(T)));
  if (!grown) return false;
  for (int i = n; i < newN; ++i) grown[i] = fill;
  array = grown;
  return true;
}

bool AnyOption::doubleOptStorage() {
  int n = max_options_ + 1;
  // With a capacity of 10 the tables grow from 11 to 21 entries and the capacity becomes 20, which
  // keeps one spare entry.
  int newN = 2 * max_options_ + 1;
  if (!growArray(options_, n, newN, static_cast<const char*>(nullptr))) return false;
  if (!growArray(optiontype_, n, newN, 0)) return false;
  if (!growArray(optionindex_, n, newN, -1)) return false;
  // The capacity is raised only after all three tables have grown.
  max_options_ = 2 * max_options_;
  return true;
}

bool AnyOption::doubleCharStorage() {
  int n = max_char_options_ + 1;
  int newN = 2 * max_char_options_ + 1;
  if (!growArray(optionchars_, n, newN, '0')) return false;
  if (!growArray(optchartype_, n, newN, 0)) return false;
  if (!growArray(optcharindex_, n, newN, -1)) return false;
  max_char_options_ = 2 * max_char_options_;
  return true;
}

bool AnyOption::doubleUsageStorage() {
  int n = max_usage_lines_ + 1;
  int newN = 2 * max_usage_lines_ + 1;
  if (!growArray(usage_, n, newN, static_cast<const char*>(nullptr))) return false;
  max_usage_lines_ = 2 * max_usage_lines_;
  return true;
}

// Exits the process; registration never returns after a failed growth.
void AnyOption::addOptionError(const char* opt) {
  std::cout << std::endl;
  std::cout << "OPTIONS ERROR : Failed allocating extra memory " << std::endl;
  std::cout << "While adding the option : \"" << opt << "\"" << std::endl;
  std::cout << "Exiting." << std::endl << std::endl;
  std::exit(RETURN_PROBLEM);
}

void AnyOption::addOptionError(char opt) {
  std::cout << std::endl;
  std::cout << "OPTIONS ERROR : Failed allocating extra memory " << std::endl;
  std::cout << "While adding the option: \"" << opt << "\"" << std::endl;
  std::cout << "Exiting." << std::endl << std::endl;
  std::exit(RETURN_PROBLEM);
}

void AnyOption::addUsageError(const char* line) {
  std::cout << std::endl;
  std::cout << "OPTIONS ERROR : Failed allocating extra memory " << std::endl;
  std::cout << "While adding the usage/help  : \"" << line << "\"" << std::endl;
  std::cout << "Exiting." << std::endl << std::endl;
  std::exit(RETURN_PROBLEM);
}

// ---------------------------------------------------------------------------
// Settings and queries
// ---------------------------------------------------------------------------

void AnyOption::setCommandPrefixChar(char prefix) { opt_prefix_char_ = prefix; }

// Copies at most MAX_LONG_PREFIX_LENGTH characters. A null or empty prefix leaves an empty prefix,
// which parseArgs skips, so every dashed word is then read as characters.
void AnyOption::setCommandLongPrefix(char* prefix) {
  int i = 0;
  if (prefix)
    for (; i < MAX_LONG_PREFIX_LENGTH && prefix[i] != '\0'; ++i) long_opt_prefix_[i] = prefix[i];
  long_opt_prefix_[i] = '\0';
}

void AnyOption::setFileCommentChar(char comment) { file_comment_char_ = comment; }
void AnyOption::setFileDelimiterChar(char delimiter) { file_delimiter_char_ = delimiter; }
void AnyOption::noPOSIX() { posix_style_ = false; }
void AnyOption::setVerbose() { verbose_ = true; }
void AnyOption::autoUsagePrint(bool flag) { print_usage_ = flag; }

bool AnyOption::CommandSet() { return command_set_; }
bool AnyOption::FileSet() { return file_set_; }
bool AnyOption::POSIX() { return posix_style_; }
// True when there is at least one argument after the program name, whether or not it was
// recognised.
bool AnyOption::hasOptions() { return argc_ > 1; }
// The number of free arguments the last parse kept.
int AnyOption::getArgc() { return new_argc_; }

char* AnyOption::getArgv(int index) {
  if (index < 0 || index >= new_argc_ || !new_argv_) return nullptr;
  // new_argv_ holds positions in argv_, so the returned text is the caller's own argument.
  return argv_[new_argv_[index]];
}

// ---------------------------------------------------------------------------
// Usage text
// ---------------------------------------------------------------------------

void AnyOption::addUsage(const char* line) {
  // Grows the table before the write below, so usage_ always has room for the new line.
  if (usage_lines_ >= max_usage_lines_) {
    if (!doubleUsageStorage()) addUsageError(line);
  }
  // Keeps the caller's pointer, not a copy.
  usage_[usage_lines_++] = line;
}

void AnyOption::printUsage() {
  // After init the usage prints at most once, however often this is called.
  if (!print_help_) return;
  print_help_ = false;
  std::cout << std::endl;
  for (int i = 0; i < usage_lines_; ++i) std::cout << usage_[i] << std::endl;
  std::cout << std::endl;
}

void AnyOption::printAutoUsage() {
  // Prints nothing unless autoUsagePrint(true) was called.
  if (print_usage_) printUsage();
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

void AnyOption::addOption(const char* opt, int type) {
  // Records the entry under the current slot number without advancing it. Each set* caller
  // advances g_value_counter_ once per call, so a name and a character added in the same call
  // share one slot.
  if (option_counter_ >= max_options_) {
    if (!doubleOptStorage()) addOptionError(opt);
  }
  // Duplicates are not checked; lookups return the first matching entry.
  options_[option_counter_] = opt;
  optiontype_[option_counter_] = type;
  optionindex_[option_counter_] = g_value_counter_;
  option_counter_++;
}

void AnyOption::addOption(char optchar, int type) {
  if (optchar_counter_ >= max_char_options_) {
    if (!doubleCharStorage()) addOptionError(optchar);
  }
  optionchars_[optchar_counter_] = optchar;
  optchartype_[optchar_counter_] = type;
  optcharindex_[optchar_counter_] = g_value_counter_;
  optchar_counter_++;
}

void AnyOption::setOption(const char* opt) {
  addOption(opt, COMMON_OPT);
  g_value_counter_++;
}

void AnyOption::setOption(char optchar) {
  addOption(optchar, COMMON_OPT);
  g_value_counter_++;
}

// Example: with the counter at 3, "seed" and 's' both get slot 3, and the counter becomes 4.
void AnyOption::setOption(const char* opt, char optchar) {
  addOption(opt, COMMON_OPT);
  addOption(optchar, COMMON_OPT);
  g_value_counter_++;
}

void AnyOption::setFlag(const char* opt) {
  addOption(opt, COMMON_FLAG);
  g_value_counter_++;
}

void AnyOption::setFlag(char optchar) {
  addOption(optchar, COMMON_FLAG);
  g_value_counter_++;
}

void AnyOption::setFlag(const char* opt, char optchar) {
  addOption(opt, COMMON_FLAG);
  addOption(optchar, COMMON_FLAG);
  g_value_counter_++;
}

void AnyOption::setCommandOption(const char* opt) {
  addOption(opt, COMMAND_OPT);
  g_value_counter_++;
}

void AnyOption::setCommandOption(char optchar) {
  addOption(optchar, COMMAND_OPT);
  g_value_counter_++;
}

void AnyOption::setCommandOption(const char* opt, char optchar) {
  addOption(opt, COMMAND_OPT);
  addOption(optchar, COMMAND_OPT);
  g_value_counter_++;
}

void AnyOption::setCommandFlag(const char* opt) {
  addOption(opt, COMMAND_FLAG);
  g_value_counter_++;
}

void AnyOption::setCommandFlag(char optchar) {
  addOption(optchar, COMMAND_FLAG);
  g_value_counter_++;
}

void AnyOption::setCommandFlag(const char* opt, char optchar) {
  addOption(opt, COMMAND_FLAG);
  addOption(optchar, COMMAND_FLAG);
  g_value_counter_++;
}

void AnyOption::setFileOption(const char* opt) {
  addOption(opt, FILE_OPT);
  g_value_counter_++;
}

void AnyOption::setFileOption(char optchar) {
  addOption(optchar, FILE_OPT);
  g_value_counter_++;
}

void AnyOption::setFileOption(const char* opt, char optchar) {
  addOption(opt, FILE_OPT);
  addOption(optchar, FILE_OPT);
  g_value_counter_++;
}

void AnyOption::setFileFlag(const char* opt) {
  addOption(opt, FILE_FLAG);
  g_value_counter_++;
}

void AnyOption::setFileFlag(char optchar) {
  addOption(optchar, FILE_FLAG);
  g_value_counter_++;
}

void AnyOption::setFileFlag(const char* opt, char optchar) {
  addOption(opt, FILE_FLAG);
  addOption(optchar, FILE_FLAG);
  g_value_counter_++;
}

// ---------------------------------------------------------------------------
// Value slots
// ---------------------------------------------------------------------------

bool AnyOption::valueStoreOK() {
  // With nothing registered this returns false and creates no slots. Registrations made after the
  // slots exist get slot numbers past values_size_, which setValueAt and getValue ignore.
  if (g_value_counter_ <= 0) return false;
  if (values_) return true;
  values_ = static_cast<char**>(std::malloc(g_value_counter_ * sizeof(char*)));
  if (!values_) {
    // Without the slots no option given could be kept: the run cannot go on.
    std::cerr << std::endl << "OPTIONS ERROR : Failed allocating memory" << std::endl;
    std::cerr << "Exiting." << std::endl;
    std::exit(RETURN_PROBLEM);
  }
  values_size_ = g_value_counter_;
  for (int i = 0; i < values_size_; ++i) values_[i] = nullptr;
  return true;
}

bool AnyOption::processOptions() { return valueStoreOK(); }

void AnyOption::setValueAt(int slot, const char* value) {
  // Drops the value silently when there are no slots or the slot is out of range.
  if (!values_ || slot < 0 || slot >= values_size_) return;
  size_t n = std::strlen(value);
  // Stores a copy, so values stay valid after processFile frees its buffer.
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) {
    std::cerr << std::endl << "OPTIONS ERROR : Failed allocating memory" << std::endl;
    std::cerr << "Exiting." << std::endl;
    std::exit(RETURN_PROBLEM);
  }
  std::memcpy(copy, value, n + 1);
  std::free(values_[slot]);  // the last value given stays
  values_[slot] = copy;
}

bool AnyOption::isFlagKind(int type) const {
  return type == COMMON_FLAG || type == COMMAND_FLAG || type == FILE_FLAG;
}

bool AnyOption::isValueKind(int type) const {
  return type == COMMON_OPT || type == COMMAND_OPT || type == FILE_OPT;
}

// First registered long name equal to the nameLength characters of name,
// skipping the kinds meant only for the other source (command line or file).
int AnyOption::matchLong(const char* name, int nameLength, bool commandLine) const {
  for (int i = 0; i < option_counter_; ++i) {
    const char* opt = options_[i];
    if (!opt) continue;
    int type = optiontype_[i];
    if (commandLine && (type == FILE_OPT || type == FILE_FLAG)) continue;
    if (!commandLine && (type == COMMAND_OPT || type == COMMAND_FLAG)) continue;
    // The length check comes first, so a registered name that only begins with the text does not
    // match: length 4 taken from "seed=5" matches "seed" but not "seeds".
    if (static_cast<int>(std::strlen(opt)) == nameLength &&
        std::strncmp(opt, name, nameLength) == 0)
      return i;
  }
  return -1;
}

// Returns the first character entry for c that is usable from the given source, or -1.
int AnyOption::matchCharEntry(char c, bool commandLine) const {
  for (int i = 0; i < optchar_counter_; ++i) {
    if (optionchars_[i] != c) continue;
    int type = optchartype_[i];
    if (commandLine && (type == FILE_OPT || type == FILE_FLAG)) continue;
    if (!commandLine && (type == COMMAND_OPT || type == COMMAND_FLAG)) continue;
    return i;
  }
  return -1;
}

char* AnyOption::getValue(const char* opt) {
  if (!values_ || !opt) return nullptr;
  // Searches names of every kind, not only those for one source, and stops at the first equal
  // name.
  for (int i = 0; i < option_counter_; ++i) {
    if (options_[i] && std::strcmp(options_[i], opt) == 0) {
      int slot = optionindex_[i];
      return (slot >= 0 && slot < values_size_) ? values_[slot] : nullptr;
    }
  }
  return nullptr;
}

char* AnyOption::getValue(char optchar) {
  if (!values_) return nullptr;
  for (int i = 0; i < optchar_counter_; ++i) {
    if (optionchars_[i] == optchar) {
      int slot = optcharindex_[i];
      return (slot >= 0 && slot < values_size_) ? values_[slot] : nullptr;
    }
  }
  return nullptr;
}

// Only the exact text "true" counts. setValueAt stores that text for every flag given, and a value
// option whose value is "true" also reads as set.
bool AnyOption::findFlag(char* value) {
  return value != nullptr && std::strcmp(value, "true") == 0;
}

bool AnyOption::getFlag(const char* opt) { return findFlag(getValue(opt)); }

bool AnyOption::getFlag(char optchar) { return findFlag(getValue(optchar)); }

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

void AnyOption::useCommandArgs(int argc, char** argv) {
  argc_ = argc;
  argv_ = argv;
  // Counts as set only when something follows the program name.
  command_set_ = argc > 1;
  appname_ = (argc > 0 && argv) ? argv[0] : nullptr;
}

void AnyOption::processCommandArgs(int argc, char** argv) {
  useCommandArgs(argc, argv);
  processCommandArgs();
}

void AnyOption::processCommandArgs(int argc, char** argv, int maxArgs) {
  max_legal_args_ = maxArgs;
  processCommandArgs(argc, argv);
}

void AnyOption::processCommandArgs(int maxArgs) {
  max_legal_args_ = maxArgs;
  processCommandArgs();
}

void AnyOption::processCommandArgs() {
  if (!valueStoreOK()) return;  // nothing registered
  // A limit of zero or less becomes the argument count, so every free argument fits.
  if (max_legal_args_ <= 0) max_legal_args_ = argc_;
  std::free(new_argv_);
  // Allocates at least one entry so the requested size is never zero. Each parse starts a fresh
  // position list.
  new_argv_ = static_cast<int*>(std::malloc((argc_ > 0 ? argc_ : 1) * sizeof(int)));
  new_argc_ = 0;
  if (!new_argv_) {
    std::cerr << std::endl << "OPTIONS ERROR : Failed allocating memory" << std::endl;
    std::cerr << "Exiting." << std::endl;
    std::exit(RETURN_PROBLEM);
  }
  parseArgs();
}

// Sets a flag or, for a value option, reports true so that the caller takes
// the value.
bool AnyOption::matchChar(char c) {
  // Returns true only for a value option, whose value the caller must take. Flags are set here,
  // and unknown letters are recorded; both return false.
  int i = matchCharEntry(c, true);
  if (i < 0) {
    printVerbose("Unknown command argument option : ");
    printVerbose(c);
    printVerbose();
    // Records the letter as written with its prefix, for example "-x".
    unknownArgs_.push_back(std::string(1, opt_prefix_char_) + c);
    return false;
  }
  if (isFlagKind(optchartype_[i])) {
    noteGiven(optcharindex_[i], std::string(1, opt_prefix_char_) + c, "true", true);
    setValueAt(optcharindex_[i], "true");
    return false;
  }
  return isValueKind(optchartype_[i]);
}

void AnyOption::setCharValue(char c, const char* value) {
  int i = matchCharEntry(c, true);
  if (i < 0) return;
  noteGiven(optcharindex_[i], std::string(1, opt_prefix_char_) + c, value, false);
  setValueAt(optcharindex_[i], value);
}

void AnyOption::setLongValue(const char* name, int nameLength, const char* value) {
  int i = matchLong(name, nameLength, true);
  if (i < 0) return;
  // The word recorded for repetitions is the prefix plus the name, so "--seed=5" is noted as
  // "--seed".
  const std::string word = std::string(long_opt_prefix_) + std::string(name, nameLength);
  // A flag given as "--name=value" still reads "true", and its value is dropped.
  if (isFlagKind(optiontype_[i])) {
    noteGiven(optionindex_[i], word, "true", true);
    setValueAt(optionindex_[i], "true");
  } else if (isValueKind(optiontype_[i])) {
    noteGiven(optionindex_[i], word, value, false);
    setValueAt(optionindex_[i], value);
  }
}

bool AnyOption::setFlagOn(const char* name, int nameLength) {
  int i = matchLong(name, nameLength, true);
  if (i < 0 || !isFlagKind(optiontype_[i])) return false;
  noteGiven(optionindex_[i], std::string(long_opt_prefix_) + std::string(name, nameLength), "true",
            true);
  setValueAt(optionindex_[i], "true");
  return true;
}

// Keeps the first occurrence of each option and every later one as a
// repetition.
void AnyOption::noteGiven(int slot, const std::string& word, const char* value, bool isFlag) {
  if (slot < 0) return;
  // Grows givenAs_ so that every slot up to this one has an entry.
  if (static_cast<int>(givenAs_.size()) <= slot) givenAs_.resize(slot + 1);
  std::pair<std::string, std::string>& first = givenAs_[slot];
  // An empty word means the slot has not been given yet. The first occurrence is kept there, and
  // each later one adds a record paired with it. For example, "-s 1 --seed 2 -s 3" on one slot
  // gives two records, both with the first occurrence "-s" "1".
  if (first.first.empty()) {
    first = {word, value ? value : ""};
    return;
  }
  repeatedOptions_.push_back({first.first, first.second, word, value ? value : "", isFlag});
}

// The longest registered long name (of the command line) that the text
// begins with; empty when none.
std::string AnyOption::longNameAtStart(const char* text) const {
  std::string best;
  for (int i = 0; i < option_counter_; ++i) {
    const char* opt = options_[i];
    if (!opt) continue;
    const int type = optiontype_[i];
    if (type == FILE_OPT || type == FILE_FLAG) continue;
    const size_t n = std::strlen(opt);
    // Keeps the longest match: with long names "see" and "seed", the text "seeds" gives "seed".
    if (n > best.size() && std::strncmp(text, opt, n) == 0) best = opt;
  }
  return best;
}

void AnyOption::parseArgs() {
  // Clears the diagnostic lists so that they describe only this parse.
  unknownArgs_.clear();
  optionWithoutValue_.clear();
  oneDashLongWords_.clear();
  repeatedOptions_.clear();
  givenAs_.clear();
  const int longPrefixLength = static_cast<int>(std::strlen(long_opt_prefix_));
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc_; ++i) {
    const char* arg = argv_[i];
    if (!arg) continue;
    const int argLength = static_cast<int>(std::strlen(arg));

    // The long prefix is tested first, so "--seed" is never read as a group of letters.
    if (longPrefixLength > 0 && std::strncmp(arg, long_opt_prefix_, longPrefixLength) == 0) {
      // A lone prefix is skipped; it does not end option parsing, and later words are parsed as
      // usual.
      if (argLength == longPrefixLength) continue;  // "--" alone
      const char* name = arg + longPrefixLength;
      // The search for '=' starts after the first name character. "--seed=5" gives a name length
      // of 4 and the value "5".
      const char* eq = std::strchr(name + 1, equalsign_);
      if (eq) {
        // An unknown name is recorded as the text before '=', and setLongValue then finds nothing
        // to set.
        if (matchLong(name, static_cast<int>(eq - name), true) < 0)
          unknownArgs_.push_back(std::string(arg, eq - arg));
        setLongValue(name, static_cast<int>(eq - name), eq + 1);
        continue;
      }
      const int nameLength = static_cast<int>(std::strlen(name));
      int k = matchLong(name, nameLength, true);
      if (k < 0) {
        printVerbose("Unknown command argument option : ");
        printVerbose(arg);
        printVerbose();
        unknownArgs_.push_back(arg);
      } else if (isFlagKind(optiontype_[k])) {
        setFlagOn(name, nameLength);
      } else if (i + 1 < argc_) {
        // The next argument is the value, whatever it begins with.
        noteGiven(optionindex_[k], arg, argv_[i + 1], false);
        setValueAt(optionindex_[k], argv_[i + 1]);
        // Skips the word just used as the value.
        ++i;
      } else {
        // Only the last such option is kept. This case is reached only when the option is the
        // final word.
        optionWithoutValue_ = arg;
      }
      continue;
    }

    if (arg[0] == opt_prefix_char_) {
      // A lone "-" is skipped and is not kept as a free argument.
      if (argLength == 1) continue;  // "-" alone
      // With POSIX style off, every one-dash word is dropped rather than kept as a free argument.
      if (!posix_style_) {
        printVerbose("Ignoring the option character \"");
        printVerbose(arg[1]);
        printVerbose("\" ( POSIX options are turned off )");
        printVerbose();
        continue;
      }
      // Checked before the letters, so "-seed" is not read as "-s" with the value "eed". Such a
      // word is set aside with its long name and sets nothing.
      const std::string longName = longNameAtStart(arg + 1);
      if (!longName.empty()) {
        oneDashLongWords_.push_back({arg, longName});
        continue;
      }
      // '0' marks that no value option is pending.
      char pending = '0';
      int j = 1;
      // Sets flags letter by letter until the first value option, and the rest of the word belongs
      // to that option. With flag 'v' and value option 's', "-vs5" sets v and gives s the value
      // "5". Unknown letters are recorded and the scan goes on.
      for (; j < argLength; ++j) {
        if (matchChar(arg[j])) {
          pending = arg[j];
          break;
        }
      }
      if (pending != '0') {
        if (j + 1 < argLength) {
          const char* rest = arg + j + 1;
          while (*rest == whitespace_ || *rest == equalsign_) ++rest;
          setCharValue(pending, rest);
        } else if (i + 1 < argc_) {
          setCharValue(pending, argv_[i + 1]);
          ++i;
        } else {
          optionWithoutValue_ = std::string(1, opt_prefix_char_) + pending;
        }
      }
      continue;
    }

    // Free arguments are also listed as unknown. Their positions are kept up to max_legal_args_,
    // and words past that limit are only reported in verbose mode.
    unknownArgs_.push_back(arg);
    if (new_argc_ < max_legal_args_) {
      new_argv_[new_argc_++] = i;
    } else {
      printVerbose("Ignoring extra argument: ");
      printVerbose(arg);
      printVerbose();
    }
  }
}

// ---------------------------------------------------------------------------
// Resource file
// ---------------------------------------------------------------------------

void AnyOption::useFiileName(const char* fileName) {
  filename_ = fileName;
  file_set_ = fileName != nullptr;
}

bool AnyOption::processFile() {
  // Needs a file name and at least one registration. Returns false when the file cannot be read,
  // and true once it has been read.
  if (!FileSet()) return false;
  if (!valueStoreOK()) return false;
  char* buffer = readFile();
  if (!buffer) return false;
  bool ok = consumeFile(buffer);
  std::free(buffer);
  return ok;
}

bool AnyOption::processFile(const char* fileName) {
  useFiileName(fileName);
  return processFile();
}

char* AnyOption::readFile() { return readFile(filename_); }

// Reads the whole file into a new NUL-terminated buffer (null on failure);
// the caller frees it.
char* AnyOption::readFile(const char* fileName) {
  if (!fileName) return nullptr;
  std::ifstream is(fileName, std::ios::binary);
  if (!is) return nullptr;
  // Seeks to the end to learn the size, then returns to the start to read.
  is.seekg(0, std::ios::end);
  std::streamoff length = is.tellg();
  if (length < 0) return nullptr;
  is.seekg(0, std::ios::beg);
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!buffer) return nullptr;
  is.read(buffer, length);
  // Terminates after the bytes actually read, which may be fewer than the size measured.
  buffer[is.gcount()] = '\0';
  return buffer;
}

bool AnyOption::consumeFile(char* buffer) {
  if (!buffer) return false;
  // Splits the buffer in place at each newline. The last line need not end with one, and the loop
  // stops at the terminator.
  char* line = buffer;
  while (*line != '\0') {
    char* end = std::strchr(line, '\n');
    if (end) *end = '\0';
    processLine(line, static_cast<int>(std::strlen(line)));
    if (!end) break;
    line = end + 1;
  }
  return true;
}

void AnyOption::processLine(char* line, int length) {
  for (int i = 0; i < length; ++i) {
    // Cuts the line at the first comment character, so neither a name nor a value can contain it.
    if (line[i] == file_comment_char_) {
      line[i] = '\0';
      break;
    }
  }
  char* text = chomp(line);
  if (*text == '\0') return;
  // Splits at the first delimiter only: "seed : 42 # note" gives the name "seed" and the value
  // "42".
  char* delim = std::strchr(text, file_delimiter_char_);
  if (delim) {
    *delim = '\0';
    valuePairs(chomp(text), chomp(delim + 1));
  } else {
    justValue(text);
  }
}

// Drops blanks, tabs and line ends at both ends; returns the first kept
// character.
char* AnyOption::chomp(char* str) {
  // Trims in place by writing terminators, so it changes the buffer and returns a pointer into it.
  if (!str) return str;
  while (*str == ' ' || *str == '\t' || *str == '\r' || *str == '\n') ++str;
  size_t n = std::strlen(str);
  while (n > 0 &&
         (str[n - 1] == ' ' || str[n - 1] == '\t' || str[n - 1] == '\r' || str[n - 1] == '\n'))
    str[--n] = '\0';
  return str;
}

void AnyOption::valuePairs(char* type, char* value) {
  // A one-character name is tried against the registered characters first, then against the long
  // names.
  if (std::strlen(type) == 1) {
    int i = matchCharEntry(type[0], false);
    if (i >= 0) {
      // A flag reads "true" whatever value the line gives.
      if (isFlagKind(optchartype_[i]))
        setValueAt(optcharindex_[i], "true");
      else
        setValueAt(optcharindex_[i], value);
      return;
    }
  }
  int k = matchLong(type, static_cast<int>(std::strlen(type)), false);
  if (k >= 0) {
    if (isFlagKind(optiontype_[k]))
      setValueAt(optionindex_[k], "true");
    else
      setValueAt(optionindex_[k], value);
    return;
  }
  printVerbose("Unknown option in resourcefile : ");
  printVerbose(type);
  printVerbose();
}

void AnyOption::justValue(char* value) {
  // A line without a delimiter can only set a flag. A value option named this way is matched but
  // left unset, with no message.
  if (std::strlen(value) == 1) {
    int i = matchCharEntry(value[0], false);
    if (i >= 0) {
      if (isFlagKind(optchartype_[i])) setValueAt(optcharindex_[i], "true");
      return;
    }
  }
  int k = matchLong(value, static_cast<int>(std::strlen(value)), false);
  if (k >= 0) {
    if (isFlagKind(optiontype_[k])) setValueAt(optionindex_[k], "true");
    return;
  }
  printVerbose("Unknown option in resourcefile : ");
  printVerbose(value);
  printVerbose();
}

// ---------------------------------------------------------------------------
// Verbose messages
// ---------------------------------------------------------------------------

void AnyOption::printVerbose() {
  // Each overload prints only in verbose mode; this one ends the message line.
  if (verbose_) std::cout << std::endl;
}

void AnyOption::printVerbose(const char* msg) {
  if (verbose_ && msg) std::cout << msg;
}

void AnyOption::printVerbose(char* msg) {
  if (verbose_ && msg) std::cout << msg;
}

void AnyOption::printVerbose(char ch) {
  if (verbose_) std::cout << ch;
}
