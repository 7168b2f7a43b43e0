// Model parameters of a template run: the parameter record, the ordered
// parameter set read from an estimation file (.est), the printed value sets
// substituted into templates, the (unused) rule records, the equation
// language of complex parameters and the drawing of values from the priors.
#ifndef BRM_INFERENCE_PARAMETERS_H
#define BRM_INFERENCE_PARAMETERS_H

#include <iosfwd>
#include <vector>

#include "core/arrays.h"
#include "core/cstring.h"

class TDemeCollection;
class TSampleParameters;
class GlobalRandom;

// One step of an arithmetic equation in postfix order: push an operand (a
// parameter, or a number when index is -1), negate the top, or combine the
// two top values.
struct TEquationStep {
  enum Kind { OPERAND, NEGATE, ADD, SUBTRACT, MULTIPLY, DIVIDE } kind;
  int index;
  double constant;
};

// One named parameter: simple (a prior or search range) or complex (an
// equation over numbers and earlier parameters). Every index held here points
// into the same TSampleParameters::params array.
class TParameter {
 public:
  int id;
  my_string name;
  my_string lowerCaseName;
  int leftParamIndex;    // left operand; paraminrange: parameter named as min
  int rightParamIndex;   // right (or only) operand; paraminrange: parameter named as max
  double leftConstant;   // left operand as a number; paraminrange: numeric min
  double rightConstant;  // right operand as a number; paraminrange: numeric max
  int distribution;      // 0 uniform, 1 log-uniform
  double min;
  double max;
  bool minIsParam;
  bool maxIsParam;
  int minParamIndex;
  int maxParamIndex;
  int simpleParamIndex;  // isBetween twin: its paraminrange simple parameter
  int twinParamIndex;    // paraminrange simple parameter: its isBetween twin
  double searchMin;
  double searchMax;
  double relativePosition;
  bool condIsLess;
  bool condIsNotEqual;
  int trueValueIndex;
  int falseValueIndex;
  double trueValueConstant;
  double falseValueConstant;
  double value;
  double drawWidth;
  double searchWidth;
  int isInt;
  bool isOutput;
  bool isReference;
  bool isBounded;
  bool isComplex;
  bool isParamInRange;
  my_string equation;
  bool isDissected;
  bool involvesParameter;
  // The parsed equation: the operator found (an index of the operator table,
  // -1 none) and, for an arithmetic equation, its steps.
  int equationOperator;
  std::vector<TEquationStep> arithmeticSteps;
  // The last evaluation divided by 0 (reported once, when it first does).
  bool divisionByZero = false;
  bool hasRuleLowerBound;
  bool hasRuleUpperBound;
  double ruleLowerBound;
  double ruleUpperBound;

  TParameter();
  // Member-wise copies.
  TParameter(TParameter const& other) = default;
  ~TParameter() = default;
  TParameter& operator=(TParameter const& other) = default;

  // Estimation-file line readers. lineNumber is the 1-based line of the file.
  // readSimpleParameter: 1 read, 0 empty line, -1 a paraminrange parameter
  // without a boundary parameter; throws TException on a bad column.
  int readSimpleParameter(my_string const& line, int lineNumber, TSampleParameters* sp);
  // readComplexParameter: 1 read, 0 empty line; throws TException. Edits the
  // line (the output/hide keyword is cut out).
  int readComplexParameter(my_string& line, MY_TArrayAsVector<TParameter> const& params,
                           int lineNumber);

  // Equation language.
  int dissectEquation(MY_TArrayAsVector<TParameter> const& params);
  double calcEquation(MY_TArrayAsVector<TParameter>& params, TDemeCollection* demes);

  // Draws the value of a simple parameter from its prior with the
  // collection's generator.
  double generateRandomValue(TDemeCollection* demes, TSampleParameters* sp);
  // The same draw from a given generator.
  double generateRandomValue(GlobalRandom* ranGen, TSampleParameters* sp);

  int updateInBetweenParamBoundaries(TSampleParameters& sp);

  // The value as substituted into templates: "%.0f" for an integer
  // parameter, "%.15e" otherwise.
  my_string printedValue() const;

  void write(std::ostream& os);
};

std::ostream& operator<<(std::ostream& os, TParameter const& p);

// Index of the first parameter, in array order, whose name occurs in text;
// -1 if none.
int getParamId(my_string const& text, MY_TArrayAsVector<TParameter> const& params);

// A parameter-definition rule "left op right" (op 0 ">", 1 ">=", 2 "<",
// 3 "<="). The estimation-file reader never reads rules.
class TRules {
 public:
  my_string leftTerm;
  my_string rightTerm;
  my_string opText;
  int leftIndex;
  int rightIndex;
  double leftConstant;
  double rightConstant;
  int op;

  TRules();
  // Member-wise copies.
  TRules(TRules const& other) = default;
  ~TRules() = default;
  TRules& operator=(TRules const& other) = default;

  // Parses a rule line against the parameters defined so far; throws
  // TException on a malformed rule. Returns 1, or 0 for an empty line.
  int read(my_string const& line, int lineNumber, MY_TArrayAsVector<TParameter> const& params);
  // Whether the current parameter values obey the rule; throws TException
  // for an op outside 0..3.
  bool isOkay(MY_TArrayAsVector<TParameter> const& params) const;
};

// The ordered parameters of a run: simple parameters first (file order), then
// the isBetween twins of paraminrange parameters, then the complex ones.
class TSampleParameters {
 public:
  MY_TArrayAsVector<TParameter> params;
  int numSimpleParams;
  MY_TArrayAsVector<TRules> rules;
  double rescalingFactor;
  double pASM;

  TSampleParameters();
  // Copies as operator= does; the copy keeps its default rescaling factor and p(ASM).
  TSampleParameters(TSampleParameters const& other);
  ~TSampleParameters();
  // Copies the parameters, numSimpleParams and the rules; rescalingFactor and
  // pASM keep the target's values.
  TSampleParameters& operator=(TSampleParameters const& other);

  // 1 when the file was read and the names are compatible, 0 otherwise.
  int readEstimationFile(my_string const& fileName);
  void addComplexParamsAssociatedToIsBetweenParameters();
  // Refuses two parameters one of whose names holds the other, naming the
  // estimation file and their lines.
  bool checkParameterCompatibility(my_string const& fileName, std::vector<int> const& lineOfParam);
  // Reports every name defined twice, with the lines of the file that
  // define it (lineOfParam: the line of each parameter); false if any.
  bool refuseDuplicateNames(my_string const& fileName, std::vector<int> const& lineOfParam) const;
  // A name that a written number can hold (digits, a point, a sign, e or E
  // only: "10", "e", "1e") would be replaced inside the template's numbers
  // ("1e-7", a sample of 10). Refused, naming the line. False after a message.
  bool refuseNamesThatNumbersHold(my_string const& fileName,
                                  std::vector<int> const& lineOfParam) const;

  bool drawParameterValues(TDemeCollection* demes);
  bool drawParameterValues(GlobalRandom* ranGen);
  // False when an equation divided by 0 (reported by the equation).
  bool computeComplexParameters(TDemeCollection* demes);
  void defineSearchRangesBoundariesAccordingToRules();
  void setInitialParameterRanges(double const& factor);
  void resetParamValues(TSampleParameters const& other);
  // Mean over the simple parameters of |v - w| / ((v + w) / 2), terms with a
  // zero mean left out.
  double relativeDifference(TSampleParameters const& other) const;

  // Appends a parameter, setting its id; the caller counts simple parameters.
  int appendParameter(TParameter const& p);

  void write(std::ostream& os);
  void writeParameters(int index, std::ostream& os, bool header, bool withLikelihoods);
  void writeAllParameters(std::ostream& os, bool header, bool withLikelihoods);
  void writeAllSimpleParameters(std::ostream& os, bool header);

 private:
  void writeOneValue(std::ostream& os, TParameter const& p);
};

// The printed values of one parameter set, one per parameter, in the order of
// the parameter array.
class TParamValues {
 public:
  MY_TArrayAsVector<my_string> values;

  // numValues empty texts.
  explicit TParamValues(int numValues = 0);
  // Every parameter's current value, printed as TParameter::printedValue.
  explicit TParamValues(MY_TArrayAsVector<TParameter> const& params);
  TParamValues(TParamValues const& other);
  TParamValues& operator=(TParamValues const& other);

  // Slot i takes the text; the set grows when i is past its end.
  void setValue(int i, my_string const& text);
};

#endif
