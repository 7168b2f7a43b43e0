// Equations of complex parameters: arithmetic equations of any length, the
// functions, %min%, %max% and conditionals, evaluated in array order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/TException.h"
#include "inference/parameters.h"

namespace {

// A parameter set with simple parameters of given names and values.
TSampleParameters simpleSet(std::vector<std::pair<std::string, double>> const& values) {
  // Each pair becomes one simple parameter, appended in list order, so its index in params is its
  // position in the list; the tests rely on this, taking A as index 0 and B as index 1.
  // numSimpleParams is raised here for each entry.
  TSampleParameters sp;
  for (auto const& nv : values) {
    TParameter p;
    p.name = my_string(nv.first.c_str());
    p.value = nv.second;
    sp.appendParameter(p);
    ++sp.numSimpleParams;
  }
  return sp;
}

// Parses the equation as a complex parameter of the set and evaluates it.
double evaluate(TSampleParameters& sp, char const* equation) {
  // The complex parameter is always named C. It is dissected against sp.params before it is
  // appended, so its equation can only name the simple parameters already in the set.
  TParameter c;
  c.name = "C";
  c.isComplex = true;
  c.equation = equation;
  // A parse error is thrown as a TException, as RefusedEquationsSayWhy shows, and is not caught
  // here, so it ends the calling test.
  c.dissectEquation(sp.params);
  int at = sp.appendParameter(c);
  // Evaluation goes through the array entry at the index that appendParameter returned, the entry
  // later equations read. The second argument is null in every call in this file.
  double v = sp.params.data[at].calcEquation(sp.params, nullptr);
  // calcEquation must also write its result into value. NaN never equals itself, so a NaN result
  // is checked with isnan instead of equality.
  double stored = sp.params.data[at].value;
  if (std::isnan(v))
    EXPECT_TRUE(std::isnan(stored));
  else
    EXPECT_DOUBLE_EQ(stored, v);
  return v;
}

// A quiet NaN used as an operand in NaNOperands.
double const kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the value table: an equation and the value it must give with A=2, B=3, H=100, M=-7
// and A2=2.
struct EquationCase {
  char const* equation;
  double expected;
};

}  // namespace

TEST(Equations, ValuesOfEquationsOfOneAndOfSeveralOperators) {
  // Worked examples: A+B*H-M/A is 2 + 3*100 - (-7)/2 = 305.5 only when * and / bind before + and
  // -. H/A/B = (100/2)/3 and H/A*B = (100/2)*3 = 150 show that operators of equal rank are grouped
  // from the left. A--B is 2 - (-3) = 5.
  std::vector<EquationCase> const cases = {
      {"A+B", 5},
      {"A*B", 6},
      {"B/A", 1.5},
      {"A-B", -1},
      {"B-1", 2},
      {"2-A", 0},
      {"log10(H)", 2},
      {"log(H)", std::log(100.0)},
      {"pow10(A)", 100},
      {"exp(A)", std::exp(2.0)},
      {"abs(M)", 7},
      {"abs(-3)", 3},
      {"A%min%B", 2},
      {"B%min%A", 2},
      {"A%max%B", 3},
      {"A%min%A2", 2},  // equal operands give the right one
      {"A%max%A2", 2},
      {"A+0.5", 2.5},
      // Several operators: * and / before + and -, left to right.
      {"2*A*B", 12},
      {"A*B*2", 12},
      {"A*B+H", 106},
      {"H+A*B", 106},
      {"H-A*B", 94},
      {"H/A/B", 100.0 / 2 / 3},
      {"H/A*B", 150},
      {"H-A-B", 95},
      {"H-A+B", 101},
      {"A+B*H-M/A", 2 + 300 + 3.5},
      {"A*B*H*10000000", 6e9},
      // Signs and exponents.
      {"A*1e+5", 2e5},
      {"A*1e-5", 2e-5},
      {"A*-1", -2},
      {"-A+B", 1},
      {"-A*B", -6},
      {"A--B", 5},
      {"2.5E2*A", 500},
      // Conditionals.
      {"A<B?H:M", 100},
      {"B<A?H:M", -7},
      {"A>5?1:0", 0},
      {"H>5?1:0", 1},
      {"A!=B?1:0", 1},
      {"A!=A2?1:0", 0},
      {"A<B?2.5:M", 2.5},
      {"A<B?1e-5:M", 1e-5},
      {"A>-1?1:0", 1},
  };
  // A fresh set is built for each case because evaluate appends its C to the set it is given, so
  // each equation sees only the five simple parameters.
  for (EquationCase const& c : cases) {
    SCOPED_TRACE(c.equation);
    TSampleParameters sp = simpleSet({{"A", 2}, {"B", 3}, {"H", 100}, {"M", -7}, {"A2", 2}});
    // The tolerance is relative, 1e-12 of the expected magnitude, plus 1e-15. The added term keeps
    // the margin above zero when the expected value is 0, as for A>5?1:0.
    EXPECT_NEAR(evaluate(sp, c.equation), c.expected, 1e-12 * std::fabs(c.expected) + 1e-15);
  }
}

// What one equation cannot hold is refused with the reason, never given a
// value.
TEST(Equations, RefusedEquationsSayWhy) {
  // A refused equation and a fragment that the thrown message must contain. The match is by
  // substring, so the reason can sit inside a longer message.
  struct Refused {
    char const* equation;
    char const* reason;
  };
  std::vector<Refused> const cases = {
      {"2*log10(A)", "it combines operators that one equation cannot hold"},
      {"log10(A)-1", "it combines operators that one equation cannot hold"},
      {"log10(2*A)", "it combines operators that one equation cannot hold"},
      {"A%min%B*2", "it combines operators that one equation cannot hold"},
      {"A<B?H*2:M", "it combines operators that one equation cannot hold"},
      {"A+1<B?1:0", "it combines operators that one equation cannot hold"},
      {"exp(-A)", "it combines operators that one equation cannot hold"},
      {"log10A", "it combines operators that one equation cannot hold"},
      // "<=" is no condition of the language: a<b, a>b or a!=b.
      {"A<=B?1:0", "it combines operators that one equation cannot hold"},
      {"A*", "the operator \"*\" has no operand after it"},
      {"*A", "the operator \"*\" has no operand before it"},
      {"A**B", "the operator \"*\" has no operand before it"},
      {"2A", "\"2\" and \"A\" stand side by side without an operator between them"},
      {"A*Q", "\"Q\" is neither a parameter defined on an earlier line, a number nor an operator"},
      {"AX*2", "\"X\" is neither a parameter defined on an earlier line"},
      {"A^2", "\"^\" is neither a parameter defined on an earlier line"},
  };
  for (Refused const& c : cases) {
    SCOPED_TRACE(c.equation);
    TSampleParameters sp = simpleSet({{"A", 2}, {"B", 3}, {"H", 100}, {"M", -7}});
    TParameter p;
    p.name = "C";
    p.isComplex = true;
    p.equation = c.equation;
    // The placeholder remains if dissectEquation returns without throwing. It contains none of the
    // reasons, so the find below then fails.
    std::string message = "(no exception)";
    try {
      // Only TException is caught; any other exception leaves the loop and fails the test.
      p.dissectEquation(sp.params);
    } catch (TException& e) {
      message = e.message.str;
    }
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

// The documents' example: THETA = 2*NPOP*MUT is 2 x NPOP x MUT, with NPOP
// as the model holds it (an integer parameter enters rounded).
TEST(Equations, DocumentsExampleAndIntegerParameters) {
  // NPOP is at index 0. Marking it as an integer makes it enter as 2550, so the product is
  // 2*2550*9.45885e-7 and not 2*2550.058*9.45885e-7.
  TSampleParameters sp = simpleSet({{"NPOP", 2550.058}, {"MUT", 9.45885e-7}});
  sp.params.data[0].isInt = 1;
  EXPECT_DOUBLE_EQ(evaluate(sp, "2*NPOP*MUT"), 2 * 2550 * 9.45885e-7);
  // The set is rebuilt because evaluate appended C to the previous one.
  sp = simpleSet({{"NPOP", 2550.058}, {"MUT", 9.45885e-7}});
  sp.params.data[0].isInt = 1;
  EXPECT_DOUBLE_EQ(evaluate(sp, "NPOP*MUT*2"), 2550 * 9.45885e-7 * 2);
  sp = simpleSet({{"NPOP", 2550.058}});
  sp.params.data[0].isInt = 1;
  // 2*2550 = 5100: the .058 is dropped before multiplying.
  EXPECT_DOUBLE_EQ(evaluate(sp, "2*NPOP"), 5100);
  // Rounded to nearest, as "%.0f" prints it, in every form of equation.
  std::vector<std::pair<char const*, double>> const rounded = {
      {"N+0", 3}, {"N%max%0", 3}, {"log10(N)", std::log10(3.0)}, {"N>2.6?N:0", 3}};
  // 2.6 rounds up to 3 instead of being cut to 2. In N>2.6?N:0, the rounded 3 passes the test and
  // is returned, where the raw 2.6 would fail it and give 0.
  for (auto const& c : rounded) {
    SCOPED_TRACE(c.first);
    sp = simpleSet({{"N", 2.6}});
    sp.params.data[0].isInt = 1;
    EXPECT_DOUBLE_EQ(evaluate(sp, c.first), c.second);
  }
  // A value that is not an integer parameter enters as it is.
  sp = simpleSet({{"NPOP", 2550.058}});
  // Without isInt the fraction stays: 2*2550.058 = 5100.116.
  EXPECT_DOUBLE_EQ(evaluate(sp, "2*NPOP"), 5100.116);
  // An integer complex parameter enters later equations rounded too.
  sp = simpleSet({{"NPOP", 3000}, {"MUT", 2e-7}});
  TParameter ntwo;
  ntwo.name = "NTWO";
  ntwo.isComplex = true;
  ntwo.isInt = 1;
  // Worked value: 3000*2e-7 = 6e-4, times 1e7 gives 6000, and dividing by 3.3 gives about 1818.18.
  ntwo.equation = "NPOP*MUT*10000000/3.3";
  ntwo.dissectEquation(sp.params);
  int at = sp.appendParameter(ntwo);
  // NTWO's own result is not rounded: calcEquation returns about 1818.18. Yet NTWO*2 below gives
  // 3636 = 2*1818, so rounding happens where NTWO enters another equation.
  EXPECT_NEAR(sp.params.data[at].calcEquation(sp.params, nullptr), 3000 * 2e-7 * 1e7 / 3.3, 1e-9);
  EXPECT_DOUBLE_EQ(evaluate(sp, "NTWO*2"), 3636);
}

TEST(Equations, OperatorWordsInsideNamesAndLongestName) {
  // "exp" inside the name Texp: Texp-1 is Texp minus 1.
  TSampleParameters sp = simpleSet({{"Texp", 1.5}});
  // 1.5 - 1 = 0.5: the name Texp is taken as a whole, not as the function word it contains.
  EXPECT_DOUBLE_EQ(evaluate(sp, "Texp-1"), 0.5);
  sp = simpleSet({{"Texp", 1.5}});
  EXPECT_DOUBLE_EQ(evaluate(sp, "exp(Texp)"), std::exp(1.5));
  // A name holding an operator sign stays one name.
  sp = simpleSet({{"N-A", 10}, {"B", 4}});
  // 40 = 10*4 shows that the name N-A is read as a single operand, with the * applied to it.
  EXPECT_DOUBLE_EQ(evaluate(sp, "N-A*B"), 40);
  // The longest name at a place is taken: with N before NA, NA is NA.
  TSampleParameters sp2 = simpleSet({{"N", 10}, {"NA", 1000}});
  // 2000 = 1000*2 shows NA taken whole, not N with 10 followed by a stray A.
  EXPECT_DOUBLE_EQ(evaluate(sp2, "NA*2"), 2000);
}

TEST(Equations, NaNOperands) {
  // With %min%, the result depends on which side holds NaN. A NaN left operand gives NaN, while a
  // NaN right operand gives the left value 4.
  TSampleParameters sp = simpleSet({{"A", kNaN}, {"B", 3}});
  EXPECT_TRUE(std::isnan(evaluate(sp, "A%min%B")));
  sp = simpleSet({{"A", kNaN}, {"B", 3}});
  EXPECT_TRUE(std::isnan(evaluate(sp, "A%max%B")));
  sp = simpleSet({{"A", 4}, {"B", kNaN}});
  EXPECT_DOUBLE_EQ(evaluate(sp, "A%min%B"), 4);
  // Every comparison with NaN is false, "!=" included.
  sp = simpleSet({{"A", kNaN}, {"B", 3}});
  // In C++, NaN != 3 is true, so the result 0 means the equation's != is false when an operand is
  // NaN.
  EXPECT_DOUBLE_EQ(evaluate(sp, "A!=B?1:0"), 0);
  sp = simpleSet({{"A", kNaN}, {"B", 3}});
  EXPECT_DOUBLE_EQ(evaluate(sp, "A<B?1:0"), 0);
}

TEST(Equations, FloatingPointResultsAreNotReported) {
  TSampleParameters sp = simpleSet({{"A", 0}, {"B", 3}});
  // Division by zero gives infinity and log10(-1) gives NaN. Both come back as values and nothing
  // is thrown.
  EXPECT_TRUE(std::isinf(evaluate(sp, "B/A")));
  sp = simpleSet({{"A", -1}});
  EXPECT_TRUE(std::isnan(evaluate(sp, "log10(A)")));
}

TEST(Equations, ParsedOperandFields) {
  TSampleParameters sp = simpleSet({{"A", 2}, {"B", 3}});
  // With A at index 0 and B at index 1, the condition's operands go to left and rightParamIndex,
  // and the true value B goes to trueValueIndex. The numeric false value 7 goes to
  // falseValueConstant, with falseValueIndex -1 marking that no parameter is used there.
  TParameter c;
  c.name = "C";
  c.isComplex = true;
  c.equation = "A>B?B:7";
  // dissectEquation returns 1 when it parsed the equation. ASSERT stops the test otherwise, since
  // the fields below would then hold nothing meaningful.
  ASSERT_EQ(c.dissectEquation(sp.params), 1);
  EXPECT_TRUE(c.isDissected);
  EXPECT_TRUE(c.involvesParameter);
  // Both flags false means the condition is >, the remaining one of <, > and !=.
  EXPECT_FALSE(c.condIsLess);
  EXPECT_FALSE(c.condIsNotEqual);
  EXPECT_EQ(c.leftParamIndex, 0);
  EXPECT_EQ(c.rightParamIndex, 1);
  EXPECT_EQ(c.trueValueIndex, 1);
  EXPECT_EQ(c.falseValueIndex, -1);
  EXPECT_DOUBLE_EQ(c.falseValueConstant, 7);

  // The values of a condition do not count as parameters involved.
  TParameter d;
  d.isComplex = true;
  d.equation = "5>3?A:B";
  d.dissectEquation(sp.params);
  // involvesParameter follows only the condition's operands, the numbers 5 and 3, even though both
  // branches name parameters.
  EXPECT_FALSE(d.involvesParameter);

  // A function's only operand goes to the right-operand fields.
  TParameter f;
  f.isComplex = true;
  f.name = "MyName";
  f.equation = "log(B)";
  f.dissectEquation(sp.params);
  // -1 marks an operand slot that is not used.
  EXPECT_EQ(f.leftParamIndex, -1);
  EXPECT_EQ(f.rightParamIndex, 1);
  // Dissection also fills lowerCaseName from name.
  EXPECT_STREQ(f.lowerCaseName.str, "myname");
}

// The equation, whether the parameter is complex, the message the thrown TException must hold
// exactly, and the exact stderr text; an empty err means nothing may be printed.
struct ParseErrorCase {
  char const* equation;
  bool complex;
  char const* message;
  char const* err;
};

TEST(Equations, ParseErrors) {
  // Only the empty equation and the equation on a simple parameter are also printed to stderr; the
  // other errors are only thrown. 1e999 exceeds the largest double, which is why it is refused as
  // a term or a value.
  std::vector<ParseErrorCase> const cases = {
      {"", true, "Equation for parameter C is empty ", "Equation for parameter C is empty \n"},
      {"A+B", false, "Equation cannot be computed for the simple parameter C",
       "Equation cannot be computed for the simple parameter C\n"},
      {"A+1e999", true, "Right term of Equation (1e999) cannot be computed", ""},
      {"1e999*A", true, "Left term of Equation (1e999) cannot be computed", ""},
      {"A?1:0", true, "Unknown condition (A) in conditional assignment", ""},
      {"A>1?1e999:0", true, "Value (1e999) if condition (A>1) is true is not a number", ""},
      {"A>1?0:1e999", true, "Value (1e999) if condition (A>1) is false is not a number", ""},
  };
  for (ParseErrorCase const& c : cases) {
    SCOPED_TRACE(c.equation);
    TSampleParameters sp = simpleSet({{"A", 2}, {"B", 3}});
    TParameter p;
    p.name = "C";
    p.isComplex = c.complex;
    p.equation = c.equation;
    ::testing::internal::CaptureStderr();
    // Stderr is captured before the call, so anything printed on the way to the throw is compared
    // too.
    std::string message = "(no exception)";
    try {
      p.dissectEquation(sp.params);
    } catch (TException& e) {
      message = e.message.str;
      // Every parse failure here must be of kind EXCEPTION::ERROR.
      EXPECT_EQ(e.kind, EXCEPTION::ERROR);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(message, c.message);
  }
}

// On failure calcEquation prints to stderr and returns 0. It does not throw, and it leaves value
// as it was.
TEST(Equations, EvaluationReportsButNeverThrows) {
  TSampleParameters sp = simpleSet({{"A", 2}});
  TParameter empty;
  empty.name = "E";
  empty.isComplex = true;
  // value is preset to 42 so the test can show that a failed evaluation does not overwrite it.
  empty.value = 42;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(empty.calcEquation(sp.params, nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Equation for parameter E is empty \n");
  EXPECT_EQ(empty.value, 42);

  TParameter simple;
  simple.name = "S";
  simple.equation = "A*2";
  // simple has an equation but no isComplex, so it is treated as a simple parameter and refused.
  simple.value = 5;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(simple.calcEquation(sp.params, nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Equation cannot be computed for the simple parameter S\n");
  EXPECT_EQ(simple.value, 5);

  // Not parsed yet: parsed on first use; a parse error is reported, not thrown.
  TParameter bad;
  bad.name = "B";
  bad.isComplex = true;
  // A?1:0 is the unknown-condition error that dissectEquation throws in ParseErrors. Here, through
  // calcEquation, it only appears on stderr.
  bad.equation = "A?1:0";
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(EXPECT_EQ(bad.calcEquation(sp.params, nullptr), 0));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Unknown condition (A)"),
            std::string::npos);

  TParameter lazy;
  lazy.name = "L";
  lazy.isComplex = true;
  lazy.equation = "A*4";
  // No dissectEquation call here: calcEquation parses A*4 on first use, sets isDissected and
  // returns 2*4 = 8.
  EXPECT_DOUBLE_EQ(lazy.calcEquation(sp.params, nullptr), 8);
  EXPECT_TRUE(lazy.isDissected);
}

TEST(Equations, ValuesFollowTheCurrentParameterValues) {
  TSampleParameters sp = simpleSet({{"A", 2}, {"B", 3}});
  // evaluate appends C at index 2, after A and B.
  double first = evaluate(sp, "A*B");
  EXPECT_DOUBLE_EQ(first, 6);
  // After A is changed to 10, the next call gives 10*3 = 30. Operands are therefore read from
  // params on each evaluation, not fixed when the equation is dissected.
  sp.params.data[0].value = 10;
  EXPECT_DOUBLE_EQ(sp.params.data[2].calcEquation(sp.params, nullptr), 30);
}

TEST(Equations, IsBetweenTwinSetsItsSimpleParameter) {
  // Simple parameter 1 lies between parameter 0 and the number 2 (given high to low).
  TSampleParameters sp = simpleSet({{"LOW", 10}, {"isBetweenParam_1", 0}});
  TParameter twin;
  twin.name = "MID";
  twin.isComplex = true;
  // The twin's bound fields are set directly instead of through dissection: leftParamIndex names
  // LOW (10) and rightConstant is 2.
  twin.equation = "%compBetween%";
  twin.leftParamIndex = 0;
  twin.rightConstant = 2;
  twin.simpleParamIndex = 1;
  // 0.25 places the value a quarter of the way up from the lower bound.
  sp.params.data[1].relativePosition = 0.25;
  int at = sp.appendParameter(twin);
  double v = sp.params.data[at].calcEquation(sp.params, nullptr);
  // 2 + (10 - 2)*0.25 = 4. The lower bound is the constant 2, though the parameter bound comes
  // first, so the bounds are ordered by value.
  EXPECT_DOUBLE_EQ(v, 2 + (10 - 2) * 0.25);
  // The twin writes its value and both bounds back to the simple parameter at simpleParamIndex.
  EXPECT_DOUBLE_EQ(sp.params.data[1].value, v);
  EXPECT_DOUBLE_EQ(sp.params.data[1].min, 2);
  EXPECT_DOUBLE_EQ(sp.params.data[1].max, 10);

  // Without its simple parameter the twin reports and keeps its value.
  TParameter orphan = twin;
  // With -1 there is no simple parameter to write to. calcEquation reports this on stderr using
  // the twin's name and returns 0.
  orphan.simpleParamIndex = -1;
  orphan.value = 3;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(orphan.calcEquation(sp.params, nullptr), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unable to find index of simple parameter MID\n");
  EXPECT_EQ(orphan.value, 3);
}

TEST(Equations, GetParamIdFindsTheFirstNameContained) {
  // getParamId matches by containment in array order. NA contains N, which comes first, so it
  // gives 0 and not NA's index 1. xTx contains T, so it gives 2.
  TSampleParameters sp = simpleSet({{"N", 1}, {"NA", 2}, {"T", 3}});
  EXPECT_EQ(getParamId(my_string("NA"), sp.params), 0);
  EXPECT_EQ(getParamId(my_string("xTx"), sp.params), 2);
  EXPECT_EQ(getParamId(my_string("z"), sp.params), -1);
  // An empty text matches no name and gives -1.
  EXPECT_EQ(getParamId(my_string(""), sp.params), -1);
}
