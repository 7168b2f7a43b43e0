// Command-line option parser.
//
// Options are registered by long name ("--seed"), by character ("-s") or by
// both; a long name and a character registered together share one value
// slot, so either form sets the same value. An option is a value option
// (it takes a value) or a flag (given or not; a given flag reads "true").
// The parser also keeps the lines of the usage text and can read a simple
// resource file ("name : value" lines, '#' comments).
//
// Registered names and usage lines are kept as pointers to the caller's
// texts, which must outlive the parser. Values are the parser's own copies.
#ifndef BRM_CORE_ANYOPTION_H
#define BRM_CORE_ANYOPTION_H

#include <string>
#include <utility>
#include <vector>

#ifndef RETURN_PROBLEM
#define RETURN_PROBLEM 1
#endif

class AnyOption {
 public:
  // Option kinds.
  enum {
    COMMON_OPT = 1,    // value option, command line and resource file
    COMMAND_OPT = 2,   // value option, command line only
    FILE_OPT = 3,      // value option, resource file only
    COMMON_FLAG = 4,   // flag, command line and resource file
    COMMAND_FLAG = 5,  // flag, command line only
    FILE_FLAG = 6      // flag, resource file only
  };

  AnyOption();
  explicit AnyOption(int maxOptions);
  AnyOption(int maxOptions, int maxCharOptions);
  ~AnyOption();

  AnyOption(const AnyOption&) = delete;
  AnyOption& operator=(const AnyOption&) = delete;

  // Settings.
  void setCommandPrefixChar(char prefix);
  void setCommandLongPrefix(char* prefix);
  void setFileCommentChar(char comment);
  void setFileDelimiterChar(char delimiter);
  void noPOSIX();
  void setVerbose();
  void autoUsagePrint(bool flag);

  // Queries.
  bool CommandSet();
  bool FileSet();
  bool POSIX();
  bool hasOptions();
  int getArgc();
  char* getArgv(int index);

  // Usage text.
  void addUsage(const char* line);
  void printUsage();
  void printAutoUsage();

  // Registration: value options and flags for both the command line and the
  // resource file.
  void setOption(const char* opt);
  void setOption(char optchar);
  void setOption(const char* opt, char optchar);
  void setFlag(const char* opt);
  void setFlag(char optchar);
  void setFlag(const char* opt, char optchar);

  // Registration for the command line only.
  void setCommandOption(const char* opt);
  void setCommandOption(char optchar);
  void setCommandOption(const char* opt, char optchar);
  void setCommandFlag(const char* opt);
  void setCommandFlag(char optchar);
  void setCommandFlag(const char* opt, char optchar);

  // Registration for the resource file only.
  void setFileOption(const char* opt);
  void setFileOption(char optchar);
  void setFileOption(const char* opt, char optchar);
  void setFileFlag(const char* opt);
  void setFileFlag(char optchar);
  void setFileFlag(const char* opt, char optchar);

  // Command line.
  void processCommandArgs();
  void processCommandArgs(int maxArgs);
  void processCommandArgs(int argc, char** argv);
  void processCommandArgs(int argc, char** argv, int maxArgs);
  void useCommandArgs(int argc, char** argv);

  // Resource file.
  void useFiileName(const char* fileName);
  bool processFile();
  bool processFile(const char* fileName);

  // Values: null when the option was not given or is not registered.
  char* getValue(const char* opt);
  char* getValue(char optchar);
  bool getFlag(const char* opt);
  bool getFlag(char optchar);

  // Creates the value slots when missing; false when nothing is registered.
  bool processOptions();

  // Construction helpers, registration with an explicit kind, storage.
  void init();
  void init(int maxOptions, int maxCharOptions);
  bool alloc();
  bool doubleUsageStorage();
  void addOption(const char* opt, int type);
  void addOption(char optchar, int type);
  bool valueStoreOK();
  bool findFlag(char* value);
  bool matchChar(char c);

  // Resource-file reader.
  char* readFile();
  char* readFile(const char* fileName);
  bool consumeFile(char* buffer);
  void processLine(char* line, int length);
  char* chomp(char* str);
  void valuePairs(char* type, char* value);
  void justValue(char* value);

  // Verbose messages (printed only in verbose mode).
  void printVerbose();
  void printVerbose(const char* msg);
  void printVerbose(char* msg);
  void printVerbose(char ch);

 private:
  // Command-line arguments.
  int argc_ = 0;
  char** argv_ = nullptr;
  const char* appname_ = nullptr;

  // Long names: name, kind and value slot.
  const char** options_ = nullptr;
  int* optiontype_ = nullptr;
  int* optionindex_ = nullptr;
  int max_options_ = 0;
  int option_counter_ = 0;

  // Characters: character, kind and value slot; unused entries hold '0'.
  char* optionchars_ = nullptr;
  int* optchartype_ = nullptr;
  int* optcharindex_ = nullptr;
  int max_char_options_ = 0;
  int optchar_counter_ = 0;

  // Value slots, one per registration (null: not given); the slot array
  // holds values_size_ entries once created.
  char** values_ = nullptr;
  int values_size_ = 0;
  int g_value_counter_ = 0;

  // Usage lines.
  const char** usage_ = nullptr;
  int max_usage_lines_ = 0;
  int usage_lines_ = 0;

  // Positions of the free arguments in the argument vector.
  int* new_argv_ = nullptr;
  int new_argc_ = 0;
  int max_legal_args_ = 0;

  // Resource file.
  const char* filename_ = nullptr;

  // Settings.
  bool command_set_ = false;
  bool file_set_ = false;
  bool mem_allocated_ = false;
  bool posix_style_ = true;
  bool verbose_ = false;
  bool print_usage_ = false;
  bool print_help_ = false;  // usage not printed yet
  char opt_prefix_char_ = '-';
  static const int MAX_LONG_PREFIX_LENGTH = 2;
  char long_opt_prefix_[MAX_LONG_PREFIX_LENGTH + 1] = {'-', '-', '\0'};
  char file_delimiter_char_ = ':';
  char file_comment_char_ = '#';
  char equalsign_ = '=';
  char whitespace_ = ' ';

  void cleanup();
  bool doubleOptStorage();
  bool doubleCharStorage();

  void addOptionError(const char* opt);
  void addOptionError(char opt);
  void addUsageError(const char* line);

  void setValueAt(int slot, const char* value);

  // Parsing of the command line.
  void parseArgs();
  int matchLong(const char* name, int nameLength, bool commandLine) const;
  int matchCharEntry(char c, bool commandLine) const;
  void setLongValue(const char* name, int nameLength, const char* value);
  bool setFlagOn(const char* name, int nameLength);
  void setCharValue(char c, const char* value);
  bool isFlagKind(int type) const;
  bool isValueKind(int type) const;

  // --- arguments the parse did not recognise
 public:
  // Unregistered options ("--name", "-c") and free arguments of the last
  // parse, in command-line order, so that the caller can warn about them.
  int numUnknownArgs() const { return static_cast<int>(unknownArgs_.size()); }
  const char* unknownArg(int i) const { return unknownArgs_[i].c_str(); }
  // A value option that ends the arguments and so has no value ("--seed",
  // "-c"), as written; empty when there is none.
  const std::string& optionWithoutValue() const { return optionWithoutValue_; }

  // A word of one dash whose text is, or begins with, a long name ("-tree",
  // "-seed"): most likely the long option written with one dash. Read as
  // letters it would be other options with glued values ("-t ree"), so the
  // parse leaves it out and keeps it here with the long name it begins with.
  struct OneDashLongWord {
    std::string word;      // as written
    std::string longName;  // the long name it begins with (the longest)
  };
  const std::vector<OneDashLongWord>& oneDashLongWords() const { return oneDashLongWords_; }

  // An option given more than once, under either of its forms: the first
  // and the second occurrence as written, with their values ("true" for a
  // flag).
  struct RepeatedOption {
    std::string firstWord, firstValue;
    std::string secondWord, secondValue;
    bool isFlag;
  };
  const std::vector<RepeatedOption>& repeatedOptions() const { return repeatedOptions_; }

 private:
  std::vector<std::string> unknownArgs_;
  std::string optionWithoutValue_;
  std::vector<OneDashLongWord> oneDashLongWords_;
  std::vector<RepeatedOption> repeatedOptions_;
  // Per value slot: the first occurrence on the command line (word, value);
  // an empty word when the option was not given yet.
  std::vector<std::pair<std::string, std::string>> givenAs_;

  void noteGiven(int slot, const std::string& word, const char* value, bool isFlag);
  std::string longNameAtStart(const char* text) const;
};

#endif  // BRM_CORE_ANYOPTION_H
