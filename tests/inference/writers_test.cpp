// Writers of parameter names and values, printed value sets and copies of
// parameter sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "inference/parameters.h"
#include "settings/simSettings.h"

namespace {

// Builds a parameter with only its name, value, integer flag and output flag set; every other
// field keeps the default of TParameter.
TParameter param(char const* name, double value, int isInt, bool output) {
  TParameter p;
  p.name = name;
  p.value = value;
  p.isInt = isInt;
  p.isOutput = output;
  return p;
}

// Sets the run-wide switches for one test and puts them back afterwards.
struct Switches {
  // The destructor writes false to both flags rather than the values found on entry, so the tests
  // assume both start false.
  Switches(bool asmOn, bool reference) {
    TSimSettings::ASM = asmOn;
    TSimSettings::isReferenceParameters = reference;
  }
  ~Switches() {
    TSimSettings::ASM = false;
    TSimSettings::isReferenceParameters = false;
  }
};

// Five simple parameters, with HID the only one not marked output; pASM and rescalingFactor feed
// the p(ASM) and Rescaling_Factor columns.
TSampleParameters outputSet() {
  TSampleParameters sp;
  sp.appendParameter(param("NPOP", 1234.6, 1, true));
  sp.appendParameter(param("HID", 5, 0, false));
  sp.appendParameter(param("T", 0.5, 0, true));
  sp.appendParameter(param("BIG", 25000, 0, true));
  sp.appendParameter(param("SMALL", 0.0002, 0, true));
  sp.numSimpleParams = 5;
  sp.pASM = 0.015;
  sp.rescalingFactor = 2.5;
  return sp;
}

// An index of -1 gives a row without a leading number; index 0 on a header row adds the Param#
// column, and index 3 on a value row prints 3 first.
std::string row(TSampleParameters& sp, int index, bool header, bool withLikelihoods) {
  std::ostringstream os;
  sp.writeParameters(index, os, header, withLikelihoods);
  return os.str();
}

}  // namespace

TEST(Writers, RowsOfOutputParameters) {
  struct Case {
    bool asmOn, reference;
    int index;
    bool header, withLikelihoods;
    char const* expected;
  };
  // HID never appears since it is not an output. The likelihood flag adds MaxEstLhood and
  // MaxObsLhood only to header rows, and value rows print no likelihoods. NPOP is an integer, so
  // 1234.6 prints as 1235.
  std::vector<Case> const cases = {
      {false, false, -1, true, false, "NPOP\tT\tBIG\tSMALL"},
      {false, false, -1, true, true, "NPOP\tT\tBIG\tSMALL\tMaxEstLhood\tMaxObsLhood"},
      {false, false, 0, true, true, "Param#\tNPOP\tT\tBIG\tSMALL\tMaxEstLhood\tMaxObsLhood"},
      {false, false, -1, false, true, "1235\t0.5000000\t2.50000e+04\t2.00000e-04"},
      {false, false, 3, false, false, "3\t1235\t0.5000000\t2.50000e+04\t2.00000e-04"},
      {true, false, -1, true, true, "NPOP\tT\tBIG\tSMALL\tp(ASM)\tMaxEstLhood\tMaxObsLhood"},
      {true, true, -1, true, false, "NPOP\tT\tBIG\tSMALL\tp(ASM)\tRescaling_Factor"},
      {false, true, -1, true, false, "NPOP\tT\tBIG\tSMALL\tRescaling_Factor"},
      // p(ASM) and the factor take the format the last value left on the stream.
      {true, true, -1, false, false,
       "1235\t0.5000000\t2.50000e+04\t2.00000e-04\t1.50000e-02\t2.50000e+00"},
      {false, true, -1, false, true, "1235\t0.5000000\t2.50000e+04\t2.00000e-04\t2.50000e+00"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.expected);
    // Built inside the loop so each case's switches are reset when the iteration ends, before the
    // next case sets its own.
    Switches s(c.asmOn, c.reference);
    TSampleParameters sp = outputSet();
    EXPECT_EQ(row(sp, c.index, c.header, c.withLikelihoods), c.expected);
  }
}

TEST(Writers, ValueFormatsOfResultRows) {
  struct Case {
    double value;
    int isInt;
    char const* expected;
  };
  // Positive values from 0.001 up to 10000 print fixed with seven decimals; 10000.5, 0.000999,
  // negatives and zero print in scientific notation with five decimals. Integer parameters round
  // half to even: 2.5 gives 2, 3.5 gives 4, and -0.4 keeps its sign as -0.
  std::vector<Case> const cases = {
      {10000, 0, "10000.0000000"},
      {10000.5, 0, "1.00005e+04"},
      {0.001, 0, "0.0010000"},
      {0.000999, 0, "9.99000e-04"},
      {-3, 0, "-3.00000e+00"},
      {0, 0, "0.00000e+00"},
      {2.5, 1, "2"},
      {3.5, 1, "4"},
      {-0.4, 1, "-0"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.expected);
    TSampleParameters sp;
    sp.appendParameter(param("X", c.value, c.isInt, true));
    EXPECT_EQ(row(sp, -1, false, false), c.expected);
  }
  TSampleParameters sp;
  // A NaN value is written as nan rather than in either number format.
  sp.appendParameter(param("X", std::nan(""), 0, true));
  EXPECT_EQ(row(sp, -1, false, false), "nan");
}

TEST(Writers, ParameterValuesFileRow) {
  // Simple parameters, a paraminrange one replaced by its twin, p(ASM).
  TSampleParameters sp;
  sp.appendParameter(param("A", 12.25, 0, true));
  sp.appendParameter(param("isBetweenParam_1", 40, 1, false));
  sp.appendParameter(param("MU", 2.5e-8, 0, true));
  sp.appendParameter(param("NEG", -3.75e-6, 0, true));
  sp.appendParameter(param("ZERO", 0, 0, true));
  sp.appendParameter(param("EDGE", 1e-4, 0, true));
  sp.numSimpleParams = 6;
  // The second parameter takes its lower bound from parameter 0 (A) and has 100 as rightConstant;
  // after the call below, index 6 holds a parameter named isBetweenParam_1, as checked further
  // down.
  sp.params.data[1].isParamInRange = true;
  sp.params.data[1].minIsParam = true;
  sp.params.data[1].minParamIndex = 0;
  sp.params.data[1].rightConstant = 100;
  sp.addComplexParamsAssociatedToIsBetweenParameters();
  // The parameter at index 6 gets the same value, 40, so the row shows 40 whichever of the two it
  // reads.
  sp.params.data[6].value = 40;
  TParameter c = param("C", 99, 0, true);
  c.isComplex = true;
  c.equation = "A*2";
  // C is complex and appended after index 6; neither row below includes it.
  sp.appendParameter(c);
  sp.pASM = 1.5e-5;

  // ASM on adds the p(ASM) name and value at the end of both rows.
  Switches s(true, false);
  std::ostringstream header, values;
  sp.writeAllSimpleParameters(header, true);
  sp.writeAllSimpleParameters(values, false);
  EXPECT_EQ(header.str(), "A\tisBetweenParam_1\tMU\tNEG\tZERO\tEDGE\tp(ASM)");
  EXPECT_EQ(sp.params.data[6].name, my_string("isBetweenParam_1"));  // names moved by hand above
  // Values below 1e-4 keep ten significant digits in scientific notation.
  EXPECT_EQ(values.str(),
            "12.2500000000\t40\t2.500000000e-08\t-3.750000000e-06\t0.0000000000\t0.0001000000\t1."
            "500000000e-05");

  // Every value reads back to ten significant digits.
  std::istringstream is(values.str());
  std::string token;
  // Expected values in row order, with p(ASM) last.
  std::vector<double> expected = {12.25, 40, 2.5e-8, -3.75e-6, 0, 1e-4, 1.5e-5};
  for (double e : expected) {
    std::getline(is, token, '\t');
    // The bound is relative, so the ZERO column must parse back to exactly 0.
    EXPECT_NEAR(std::atof(token.c_str()), e, 1e-10 * std::fabs(e)) << token;
  }
}

TEST(Writers, ParameterValuesKeepSmallValuesWithoutASM) {
  TSampleParameters sp;
  // Ten significant digits: 1.2345678912e-9 rounds to 1.234567891e-09, and with ASM off no p(ASM)
  // value follows it.
  sp.appendParameter(param("MU", 1.2345678912e-9, 0, true));
  sp.numSimpleParams = 1;
  std::ostringstream values;
  sp.writeAllSimpleParameters(values, false);
  EXPECT_EQ(values.str(), "1.234567891e-09");
}

TEST(Writers, ParameterDescriptions) {
  TSampleParameters empty;
  std::ostringstream none;
  empty.write(none);
  EXPECT_EQ(none.str(), "No parameters defined\n");

  TSampleParameters sp;
  TParameter a = param("A", 0, 1, true);
  a.min = 10;
  a.max = 200;
  TParameter m = param("MU", 0, 0, false);
  m.distribution = 1;
  m.min = 1e-8;
  m.max = 1e-6;
  TParameter c = param("C", 0, 0, true);
  c.isComplex = true;
  c.equation = "A*2";
  sp.appendParameter(a);
  sp.appendParameter(m);
  sp.appendParameter(c);
  std::ostringstream os;
  sp.write(os);
  // Each line numbers parameters from 1 and shows isInt, name, distribution (0 as unif, 1 as
  // log10unif), bounds in the stream's default format, then output or hide from isOutput; a
  // complex one shows = and its equation in place of distribution and bounds.
  EXPECT_EQ(os.str(),
            "[PARAMETERS]\n"
            "Par. 1:\t1\tA\tunif\t10\t200\toutput\t(simple parameter)\n"
            "Par. 2:\t0\tMU\tlog10unif\t1e-08\t1e-06\thide\t(simple parameter)\n"
            "Par. 3:\t0\tC\t=\tA*2\toutput\t(complex parameter)\n");
}

TEST(Writers, AllParametersRow) {
  TSampleParameters sp = outputSet();
  std::ostringstream header, values;
  // Unlike writeParameters, this row keeps HID, which is not an output; as a non-integer, 5 prints
  // as 5.0000000. The likelihood names come from the third argument, given true for the header
  // only.
  sp.writeAllParameters(header, true, true);
  sp.writeAllParameters(values, false, false);
  EXPECT_EQ(header.str(), "NPOP\tHID\tT\tBIG\tSMALL\tMaxEstLhood\tMaxObsLhood");
  EXPECT_EQ(values.str(), "1235\t5.0000000\t0.5000000\t2.50000e+04\t2.00000e-04");
}

TEST(Writers, PrintedValueSets) {
  MY_TArrayAsVector<TParameter> params(3, 10);
  params.data[0] = param("N", 1500.5, 1, true);
  params.data[1] = param("MU", 2.5e-8, 0, true);
  params.data[2] = param("X", -0.125, 0, true);
  // The count is set by hand since the elements are assigned straight into data.
  params.count = 3;
  // Each value is turned into text: integer N rounds half to even, so 1500.5 becomes 1500, and the
  // others print in scientific notation with fifteen decimals.
  TParamValues set(params);
  ASSERT_EQ(set.values.count, 3);
  EXPECT_STREQ(set.values.data[0].str, "1500");  // round half to even
  EXPECT_STREQ(set.values.data[1].str, "2.500000000000000e-08");
  EXPECT_STREQ(set.values.data[2].str, "-1.250000000000000e-01");

  // A huge integer value is printed whole.
  TParameter huge = param("H", 1e300, 1, true);
  // 1e300 has 301 digits before the decimal point, all printed with no exponent.
  EXPECT_EQ(std::string(huge.printedValue().str).size(), 301u);

  // The copy holds its own strings, so changing the original afterwards leaves it unchanged.
  TParamValues copy(set);
  set.values.data[0] = "changed";
  EXPECT_STREQ(copy.values.data[0].str, "1500");
  TParamValues blank(2);
  EXPECT_EQ(blank.values.count, 2);
  EXPECT_STREQ(blank.values.data[1].str, "");
  // Setting index 30 grows the list to 31 entries, with the new ones in between left empty.
  blank.setValue(30, my_string("far"));
  EXPECT_EQ(blank.values.count, 31);
  EXPECT_STREQ(blank.values.data[30].str, "far");
  EXPECT_STREQ(blank.values.data[1].str, "");
  // Assignment replaces all 31 entries with the copy's 3.
  blank = copy;
  EXPECT_EQ(blank.values.count, 3);
  EXPECT_STREQ(blank.values.data[2].str, "-1.250000000000000e-01");
}

namespace {

// Every field of a parameter set to a value that differs from its default
// and from the other fields.
TParameter fullySetParameter() {
  TParameter p;
  p.id = 3;
  p.name = "N_ANC";
  p.lowerCaseName = "n_anc";
  p.leftParamIndex = 1;
  p.rightParamIndex = 2;
  p.leftConstant = 0.25;
  p.rightConstant = 4.5;
  p.distribution = 1;
  p.min = 10;
  p.max = 1e5;
  p.minIsParam = true;
  p.maxIsParam = true;
  p.minParamIndex = 4;
  p.maxParamIndex = 5;
  p.simpleParamIndex = 6;
  p.twinParamIndex = 7;
  p.searchMin = 20;
  p.searchMax = 2e4;
  p.relativePosition = 0.75;
  p.condIsLess = true;
  p.condIsNotEqual = true;
  p.trueValueIndex = 8;
  p.falseValueIndex = 9;
  p.trueValueConstant = 1.5;
  p.falseValueConstant = 2.5;
  p.value = 1234.5;
  p.drawWidth = 4;
  p.searchWidth = 3;
  p.isInt = 1;
  p.isOutput = true;
  p.isReference = true;
  p.isBounded = true;
  p.isComplex = true;
  p.isParamInRange = true;
  p.equation = "N_A*2";
  p.isDissected = true;
  p.involvesParameter = true;
  p.hasRuleLowerBound = true;
  p.hasRuleUpperBound = true;
  p.ruleLowerBound = -1;
  p.ruleUpperBound = 99;
  return p;
}

// Number fields, integer ones included, are compared as doubles in pairs; the failure message
// names the failing pair by its position in the list.
void expectSameParameter(TParameter const& c, TParameter const& p) {
  EXPECT_EQ(c.id, p.id);
  EXPECT_EQ(c.name, p.name);
  EXPECT_EQ(c.lowerCaseName, p.lowerCaseName);
  EXPECT_EQ(c.equation, p.equation);
  const std::vector<std::pair<double, double>> numbers = {
      {c.leftParamIndex, p.leftParamIndex},
      {c.rightParamIndex, p.rightParamIndex},
      {c.leftConstant, p.leftConstant},
      {c.rightConstant, p.rightConstant},
      {c.distribution, p.distribution},
      {c.min, p.min},
      {c.max, p.max},
      {c.minParamIndex, p.minParamIndex},
      {c.maxParamIndex, p.maxParamIndex},
      {c.simpleParamIndex, p.simpleParamIndex},
      {c.twinParamIndex, p.twinParamIndex},
      {c.searchMin, p.searchMin},
      {c.searchMax, p.searchMax},
      {c.relativePosition, p.relativePosition},
      {c.trueValueIndex, p.trueValueIndex},
      {c.falseValueIndex, p.falseValueIndex},
      {c.trueValueConstant, p.trueValueConstant},
      {c.falseValueConstant, p.falseValueConstant},
      {c.value, p.value},
      {c.drawWidth, p.drawWidth},
      {c.searchWidth, p.searchWidth},
      {c.isInt, p.isInt},
      {c.ruleLowerBound, p.ruleLowerBound},
      {c.ruleUpperBound, p.ruleUpperBound}};
  for (size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(numbers[i].first, numbers[i].second) << "number field " << i;
  // Flags are checked the same way, with each pair numbered in the failure message.
  const std::vector<std::pair<bool, bool>> flags = {{c.minIsParam, p.minIsParam},
                                                    {c.maxIsParam, p.maxIsParam},
                                                    {c.condIsLess, p.condIsLess},
                                                    {c.condIsNotEqual, p.condIsNotEqual},
                                                    {c.isOutput, p.isOutput},
                                                    {c.isReference, p.isReference},
                                                    {c.isBounded, p.isBounded},
                                                    {c.isComplex, p.isComplex},
                                                    {c.isParamInRange, p.isParamInRange},
                                                    {c.isDissected, p.isDissected},
                                                    {c.involvesParameter, p.involvesParameter},
                                                    {c.hasRuleLowerBound, p.hasRuleLowerBound},
                                                    {c.hasRuleUpperBound, p.hasRuleUpperBound}};
  for (size_t i = 0; i < flags.size(); ++i)
    EXPECT_EQ(flags[i].first, flags[i].second) << "flag " << i;
}

}  // namespace

TEST(Writers, CopyOfAFullySetParameterTakesEveryField) {
  const TParameter source = fullySetParameter();
  // Both the copy constructor and assignment must carry every field listed in expectSameParameter.
  TParameter byCtor(source);
  expectSameParameter(byCtor, source);
  TParameter byAssign;
  byAssign = source;
  expectSameParameter(byAssign, source);
  // The texts are copies: changing the copy leaves the source alone.
  byAssign.name = "OTHER";
  byAssign.equation = "X+1";
  EXPECT_EQ(source.name, my_string("N_ANC"));
  EXPECT_EQ(source.equation, my_string("N_A*2"));
  // Inside a parameter set, every element is copied whole.
  TSampleParameters set;
  set.appendParameter(source);
  TSampleParameters copy(set);
  ASSERT_EQ(copy.params.count, 1);
  TParameter expected = source;
  expected.id = copy.params.data[0].id;  // the set numbers what it appends
  expectSameParameter(copy.params.data[0], expected);
}

TEST(Writers, CopyOfARuleTakesEveryField) {
  TRules r;
  r.leftTerm = "N1";
  r.rightTerm = "N2";
  r.opText = "<=";
  r.leftIndex = 0;
  r.rightIndex = 1;
  r.leftConstant = 2.5;
  r.rightConstant = 3.5;
  r.op = 3;
  // Copy construction and assignment from r are each checked field by field below.
  TRules c(r);
  TRules a;
  a = r;
  for (TRules const* x : {&c, &a}) {
    EXPECT_EQ(x->leftTerm, r.leftTerm);
    EXPECT_EQ(x->rightTerm, r.rightTerm);
    EXPECT_EQ(x->opText, r.opText);
    EXPECT_EQ(x->leftIndex, 0);
    EXPECT_EQ(x->rightIndex, 1);
    EXPECT_EQ(x->leftConstant, 2.5);
    EXPECT_EQ(x->rightConstant, 3.5);
    EXPECT_EQ(x->op, 3);
  }
}

TEST(Writers, ParameterSetAssignment) {
  TSampleParameters source;
  // Twenty-five parameters with values 0, 1.5, 3 and so on, so P24 holds 24 * 1.5 = 36.
  for (int i = 0; i < 25; ++i) {
    std::string name = "P" + std::to_string(i);
    source.appendParameter(param(name.c_str(), i * 1.5, 0, true));
  }
  source.numSimpleParams = 20;
  source.rescalingFactor = 7;
  source.pASM = 0.3;
  // A single rule is placed by hand so that the copy of the rules list can be checked.
  TRules r;
  r.op = 2;
  source.rules.data[0] = r;
  source.rules.count = 1;

  TSampleParameters target;
  target.appendParameter(param("OLD", 1, 0, true));
  target.rescalingFactor = 3;
  target.pASM = 0.1;
  // The target starts with one parameter, OLD, which the assignment discards.
  target = source;
  ASSERT_EQ(target.params.count, 25);
  EXPECT_EQ(target.numSimpleParams, 20);
  EXPECT_EQ(target.params.data[24].name, my_string("P24"));
  EXPECT_DOUBLE_EQ(target.params.data[24].value, 36);
  EXPECT_EQ(target.rules.count, 1);
  EXPECT_EQ(target.rules.data[0].op, 2);
  // Rescaling factor and p(ASM) keep the target's values.
  EXPECT_DOUBLE_EQ(target.rescalingFactor, 3);
  EXPECT_DOUBLE_EQ(target.pASM, 0.1);
  // Deep copy: the source is independent of the target.
  source.params.data[0].name = "CHANGED";
  EXPECT_EQ(target.params.data[0].name, my_string("P0"));

  // A shorter set assigned into a longer one.
  TSampleParameters small;
  small.appendParameter(param("ONLY", 9, 0, true));
  // Assigning a one-parameter set leaves a count of 1, not the 25 held before.
  target = small;
  EXPECT_EQ(target.params.count, 1);
  EXPECT_EQ(target.params.data[0].name, my_string("ONLY"));

  TSampleParameters& alias = target;
  // Self-assignment through a reference keeps the single parameter.
  target = alias;
  EXPECT_EQ(target.params.count, 1);
  EXPECT_EQ(target.params.data[0].name, my_string("ONLY"));

  TSampleParameters copied(source);
  EXPECT_EQ(copied.params.count, 25);
  // The copy constructor gives a rescaling factor of 1.0, not the source's 7.
  EXPECT_DOUBLE_EQ(copied.rescalingFactor, 1.0);

  // Values only.
  TSampleParameters values = source;
  for (int i = 0; i < values.params.count; ++i) values.params.data[i].value = -1;
  // resetParamValues copies only the values back from source: parameter 10 returns to 10 * 1.5 =
  // 15.
  values.resetParamValues(source);
  EXPECT_DOUBLE_EQ(values.params.data[10].value, 15);
}

TEST(Writers, SearchRangesAndRelativeDifference) {
  TSampleParameters sp;
  TParameter u = param("U", 4, 0, true);
  u.min = 0;
  u.max = 10;
  u.drawWidth = 10;
  TParameter l = param("L", 0, 0, true);
  l.distribution = 1;
  l.min = 1;
  l.max = 1000;
  l.drawWidth = 3;
  sp.appendParameter(u);
  sp.appendParameter(l);
  sp.numSimpleParams = 2;
  // Search width is drawWidth times the fraction: 10 * 0.5 = 5 for U and 3 * 0.5 = 1.5 for L.
  sp.setInitialParameterRanges(0.5);
  EXPECT_DOUBLE_EQ(sp.params.data[0].searchWidth, 5);
  EXPECT_DOUBLE_EQ(sp.params.data[1].searchWidth, 1.5);

  TSampleParameters other = sp;
  other.params.data[0].value = 6;  // |4 - 6| / 5 = 0.4; the zero-mean term is left out
  EXPECT_DOUBLE_EQ(sp.relativeDifference(other), 0.4);

  TParameter between = param("P", 0, 0, true);
  between.minIsParam = true;
  between.minParamIndex = 0;
  between.max = 50;
  // With minIsParam, the lower bound comes from parameter 0's value, 4; the search range becomes
  // [4, 50] with width 46, and the call returns 1.
  EXPECT_EQ(between.updateInBetweenParamBoundaries(sp), 1);
  EXPECT_DOUBLE_EQ(between.min, 4);
  EXPECT_DOUBLE_EQ(between.searchMin, 4);
  EXPECT_DOUBLE_EQ(between.searchMax, 50);
  EXPECT_DOUBLE_EQ(between.searchWidth, 46);
}
