// Equation language of complex parameters, parsed once into the fields of
// the parameter and evaluated whenever the values of the parameters change:
// an arithmetic equation combines parameters and numbers with +, -, * and /
// (* and / before + and -, left to right); the functions, %min%, %max% and
// the conditional take one parameter or number in each place and stand alone.
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/TException.h"
#include "core/public.h"
#include "inference/paramText.h"
#include "inference/parameters.h"

using paramText::fromStd;
using paramText::toStd;

namespace {

// The operators of the language. The last one only exists in the equations
// of isBetween twins and is never parsed.
enum Operator {
  OP_NONE = -1,
  OP_PLUS,
  OP_TIMES,
  OP_DIVIDE,
  OP_LOG10,
  OP_LOG,
  OP_POW10,
  OP_EXP,
  OP_ABS,
  OP_MIN,
  OP_MAX,
  OP_COND,
  OP_MINUS,
  OP_COMPBETWEEN,
  NUM_OPERATORS
};

char const* const kOperatorText[NUM_OPERATORS] = {
    "+",   "*",     "/",     "log10", "log", "pow10",        "exp",
    "abs", "%min%", "%max%", "?",     "-",   "%compBetween%"};

constexpr double kLn10 = 2.302585092994046;

double toNumber(std::string const& text, std::string const& message) {
  std::string buffer = text;
  return convert_string_to_double(buffer.data(), fromStd(message));
}

TException parseError(std::string const& message) {
  return TException(fromStd(message), EXCEPTION::ERROR);
}

// The value an operand enters an equation with: the value the model is
// given, so an integer parameter enters rounded as it is printed into the
// parameter file ("%.0f", to nearest).
double operandValue(int index, double constant, MY_TArrayAsVector<TParameter> const& params) {
  if (index < 0 || index >= params.count) return constant;
  TParameter const& p = params.data[index];
  return p.isInt ? std::nearbyint(p.value) : p.value;
}

// How to write what one equation cannot hold.
char const* const kChainAdvice =
    "an equation combines parameters and numbers with +, -, * and / (as in 2*NPOP*MUT), "
    "while log10, log, pow10, exp, abs, %min%, %max% and a condition (a<b?x:y, a>b?x:y, "
    "a!=b?x:y) take one parameter or number in each place and stand alone in their "
    "equation; write it as a chain of complex parameters, one per line, each used by its "
    "name on the lines after it (for example \"0 LOGN = log10(NPOP)\" and then "
    "\"0 X = 2*LOGN\")";

// --- Lexing -------------------------------------------------------------
// An equation is read as parameter names, numbers, the four arithmetic
// operators, the words and signs of the other operators, and anything else.
// At each position the longest of a name defined so far, a number and an
// operator word is taken, so that a name holding an operator word or sign
// (Texp, N-A) stays one name and an exponent (1e-5) stays in its number.

enum TokenKind { TOKEN_NAME, TOKEN_NUMBER, TOKEN_ARITHMETIC, TOKEN_WORD, TOKEN_SIGN, TOKEN_OTHER };

struct EquationToken {
  TokenKind kind;
  std::size_t begin, end;  // [begin, end) in the equation
  int index;               // a name: its parameter; a word: its operator
};

char const* const kOperatorWords[] = {"log10", "log", "pow10", "exp", "abs", "%min%", "%max%"};
Operator const kWordOperators[] = {OP_LOG10, OP_LOG, OP_POW10, OP_EXP, OP_ABS, OP_MIN, OP_MAX};

// Length of the longest parameter name that starts at `at` (its parameter
// the first in array order of that name), 0 if none.
std::size_t nameAt(std::string const& eq, std::size_t at,
                   MY_TArrayAsVector<TParameter> const& params, int& index) {
  std::size_t best = 0;
  index = -1;
  for (int i = 0; i < params.count; ++i) {
    std::size_t const len = static_cast<std::size_t>(params.data[i].name.len);
    if (len > best && eq.compare(at, len, params.data[i].name.str, len) == 0) {
      best = len;
      index = i;
    }
  }
  return best;
}

// Length of the unsigned decimal number that starts at `at`, 0 if none.
std::size_t numberAt(std::string const& eq, std::size_t at) {
  auto digit = [&](std::size_t k) { return k < eq.size() && eq[k] >= '0' && eq[k] <= '9'; };
  std::size_t i = at, digits = 0;
  for (; digit(i); ++i) ++digits;
  if (i < eq.size() && eq[i] == '.')
    for (++i; digit(i); ++i) ++digits;
  if (digits == 0) return 0;
  if (i < eq.size() && (eq[i] == 'e' || eq[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < eq.size() && (eq[k] == '+' || eq[k] == '-')) ++k;
    if (digit(k)) {
      while (digit(k)) ++k;
      i = k;
    }
  }
  return i - at;
}

// Length of the operator word that starts at `at`, 0 if none.
std::size_t wordAt(std::string const& eq, std::size_t at, int& op) {
  for (std::size_t k = 0; k < sizeof kOperatorWords / sizeof kOperatorWords[0]; ++k) {
    std::size_t const len = std::char_traits<char>::length(kOperatorWords[k]);
    if (eq.compare(at, len, kOperatorWords[k]) == 0) {
      op = kWordOperators[k];
      return len;
    }
  }
  return 0;
}

std::vector<EquationToken> lexEquation(std::string const& eq,
                                       MY_TArrayAsVector<TParameter> const& params) {
  std::vector<EquationToken> out;
  std::size_t at = 0;
  while (at < eq.size()) {
    int index = -1, op = -1;
    std::size_t const name = nameAt(eq, at, params, index);
    std::size_t const number = numberAt(eq, at);
    std::size_t const word = wordAt(eq, at, op);
    char const c = eq[at];
    if (name > 0 && name >= number && name >= word)
      out.push_back({TOKEN_NAME, at, at + name, index});
    else if (number > 0 && number >= word)
      out.push_back({TOKEN_NUMBER, at, at + number, -1});
    else if (word > 0)
      out.push_back({TOKEN_WORD, at, at + word, op});
    else if (c == '+' || c == '-' || c == '*' || c == '/')
      out.push_back({TOKEN_ARITHMETIC, at, at + 1, -1});
    else if (std::string("()<>!=?:").find(c) != std::string::npos)
      out.push_back({TOKEN_SIGN, at, at + 1, -1});
    else
      out.push_back({TOKEN_OTHER, at, at + 1, -1});
    at = out.back().end;
  }
  return out;
}

// --- Parsing --------------------------------------------------------------

class EquationParser {
 public:
  EquationParser(TParameter& p, MY_TArrayAsVector<TParameter> const& params)
      : p_(p), params_(params), eq_(toStd(p.equation)), tokens_(lexEquation(eq_, params)) {}

  void parse() {
    for (EquationToken const& t : tokens_)
      if (t.kind == TOKEN_OTHER) refuseUnknownText(t);
    bool arithmetic = true;
    for (EquationToken const& t : tokens_)
      if (t.kind == TOKEN_WORD || t.kind == TOKEN_SIGN) arithmetic = false;
    if (arithmetic)
      parseArithmetic();
    else if (!parseFunction() && !parseMinMax() && !parseConditional())
      throw parseError("it combines operators that one equation cannot hold: " +
                       std::string(kChainAdvice));
  }

 private:
  TParameter& p_;
  MY_TArrayAsVector<TParameter> const& params_;
  std::string const eq_;
  std::vector<EquationToken> const tokens_;
  std::size_t pos_ = 0;
  int numOperands_ = 0;

  std::string text(std::size_t b, std::size_t e) const {
    if (b >= e) return std::string();
    return eq_.substr(tokens_[b].begin, tokens_[e - 1].end - tokens_[b].begin);
  }
  bool isSign(std::size_t k, char c) const {
    return k < tokens_.size() && tokens_[k].kind == TOKEN_SIGN && eq_[tokens_[k].begin] == c;
  }
  bool isArithmetic(std::size_t k, char c) const {
    return k < tokens_.size() && tokens_[k].kind == TOKEN_ARITHMETIC && eq_[tokens_[k].begin] == c;
  }

  [[noreturn]] void refuseUnknownText(EquationToken const& first) const {
    std::size_t end = first.end;
    for (EquationToken const& t : tokens_)
      if (t.begin == end && t.kind == TOKEN_OTHER) end = t.end;
    throw parseError("\"" + eq_.substr(first.begin, end - first.begin) +
                     "\" is neither a parameter defined on an earlier line, a number nor an "
                     "operator");
  }

  // Arithmetic: sums of products, * and / before + and -, left to right,
  // with signs before operands.
  void parseArithmetic() {
    sum();
    if (pos_ < tokens_.size())
      throw parseError("\"" + text(pos_ - 1, pos_) + "\" and \"" + text(pos_, pos_ + 1) +
                       "\" stand side by side without an operator between them");
    if (p_.arithmeticSteps.size() <= 1) {
      // A signed parameter ("+A") is that parameter.
      if (tokens_.size() == 2 && isArithmetic(0, '+') && tokens_[1].kind == TOKEN_NAME) return;
      if (tokens_.size() == 1 && tokens_[0].kind == TOKEN_NAME)
        throw parseError("it is the parameter " + eq_ +
                         " alone, and a complex parameter is computed from other parameters "
                         "by an operator (as 2*" +
                         eq_ + "): use " + eq_ + " itself in the template");
      // A lone number is no equation: it involves no parameter.
      p_.arithmeticSteps.clear();
      p_.involvesParameter = false;
      p_.equationOperator = OP_NONE;
    }
  }
  // One level of precedence: operands of the level below joined, left to
  // right, by its two operators.
  struct Level {
    char first, second;
    Operator firstOp, secondOp;
    TEquationStep::Kind firstStep, secondStep;
  };
  static constexpr Level kSum = {'+', '-', OP_PLUS, OP_MINUS, TEquationStep::ADD,
                                 TEquationStep::SUBTRACT};
  static constexpr Level kProduct = {'*', '/', OP_TIMES, OP_DIVIDE, TEquationStep::MULTIPLY,
                                     TEquationStep::DIVIDE};
  void sum() { joined(kSum); }
  void product() { joined(kProduct); }
  void joined(Level const& level) {
    auto operand = [&]() { &level == &kSum ? product() : factor(); };
    operand();
    while (isArithmetic(pos_, level.first) || isArithmetic(pos_, level.second)) {
      bool const first = isArithmetic(pos_++, level.first);
      noteOperator(first ? level.firstOp : level.secondOp);
      operand();
      emit(first ? level.firstStep : level.secondStep);
    }
  }
  void factor() {
    if (pos_ >= tokens_.size())
      throw parseError("the operator \"" + text(pos_ - 1, pos_) + "\" has no operand after it");
    EquationToken const& t = tokens_[pos_];
    if (t.kind == TOKEN_ARITHMETIC && (isArithmetic(pos_, '-') || isArithmetic(pos_, '+'))) {
      bool const minus = isArithmetic(pos_, '-');
      if (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TOKEN_NUMBER) {
        // A signed number is one operand.
        emitNumber(text(pos_, pos_ + 2));
        pos_ += 2;
        return;
      }
      ++pos_;
      noteOperator(OP_MINUS);
      factor();
      if (minus) emit(TEquationStep::NEGATE);
      return;
    }
    if (t.kind == TOKEN_ARITHMETIC)
      throw parseError("the operator \"" + text(pos_, pos_ + 1) + "\" has no operand before it");
    if (t.kind == TOKEN_NAME) {
      p_.arithmeticSteps.push_back({TEquationStep::OPERAND, t.index, 0});
      p_.involvesParameter = true;
      noteOperand(t.index, 0);
    } else {
      emitNumber(text(pos_, pos_ + 1));
    }
    ++pos_;
  }
  void emitNumber(std::string const& number) {
    double const v = toNumber(number, std::string(numOperands_ == 0 ? "Left" : "Right") +
                                          " term of Equation (" + number + ") cannot be computed");
    p_.arithmeticSteps.push_back({TEquationStep::OPERAND, -1, v});
    noteOperand(-1, v);
  }
  void emit(TEquationStep::Kind kind) { p_.arithmeticSteps.push_back({kind, -1, 0}); }
  void noteOperator(Operator op) {
    if (p_.equationOperator == OP_NONE) p_.equationOperator = op;
  }
  // The first two operands also fill the operand fields, as the equation of
  // one operator reads them.
  void noteOperand(int index, double constant) {
    if (numOperands_ == 0) {
      p_.leftParamIndex = index;
      p_.leftConstant = constant;
    } else if (numOperands_ == 1) {
      p_.rightParamIndex = index;
      p_.rightConstant = constant;
    }
    ++numOperands_;
  }

  // One parameter, or one number with its sign, in [b, e).
  bool isOperand(std::size_t b, std::size_t e) const {
    if (e == b + 1) return tokens_[b].kind == TOKEN_NAME || tokens_[b].kind == TOKEN_NUMBER;
    return e == b + 2 && (isArithmetic(b, '-') || isArithmetic(b, '+')) &&
           tokens_[b + 1].kind == TOKEN_NUMBER;
  }
  void resolve(std::size_t b, std::size_t e, std::string const& overflowMessage, int& index,
               double& constant, bool countsAsParameter) {
    if (tokens_[b].kind == TOKEN_NAME) {
      index = tokens_[b].index;
      if (countsAsParameter) p_.involvesParameter = true;
      return;
    }
    index = -1;
    constant = toNumber(text(b, e), overflowMessage);
  }

  // log10(x), log(x), pow10(x), exp(x), abs(x).
  bool parseFunction() {
    std::size_t const n = tokens_.size();
    if (n < 4 || tokens_[0].kind != TOKEN_WORD || !isSign(1, '(') || !isSign(n - 1, ')') ||
        !isOperand(2, n - 1))
      return false;
    Operator const op = static_cast<Operator>(tokens_[0].index);
    if (op == OP_MIN || op == OP_MAX) return false;
    std::string const operand = text(2, n - 1);
    resolve(2, n - 1, "Right term of Equation (" + operand + ") cannot be computed",
            p_.rightParamIndex, p_.rightConstant, true);
    p_.equationOperator = op;
    return true;
  }

  // a%min%b, a%max%b.
  bool parseMinMax() {
    std::size_t at = 0;
    while (at < tokens_.size() &&
           !(tokens_[at].kind == TOKEN_WORD &&
             (tokens_[at].index == OP_MIN || tokens_[at].index == OP_MAX)))
      ++at;
    if (at == tokens_.size() || !isOperand(0, at) || !isOperand(at + 1, tokens_.size()))
      return false;
    std::string const left = text(0, at), right = text(at + 1, tokens_.size());
    resolve(0, at, "Left term of Equation (" + left + ") cannot be computed", p_.leftParamIndex,
            p_.leftConstant, true);
    resolve(at + 1, tokens_.size(), "Right term of Equation (" + right + ") cannot be computed",
            p_.rightParamIndex, p_.rightConstant, true);
    p_.equationOperator = tokens_[at].index;
    return true;
  }

  // a<b?x:y, a>b?x:y, a!=b?x:y.
  bool parseConditional() {
    std::size_t q = 0;
    while (q < tokens_.size() && !isSign(q, '?')) ++q;
    if (q == tokens_.size()) return false;
    std::string const cond = text(0, q);
    std::size_t c = 0, after = 0;
    for (; c < q; ++c) {
      if (isSign(c, '<') || isSign(c, '>')) {
        after = c + 1;
        break;
      }
      if (isSign(c, '!') && isSign(c + 1, '=')) {
        after = c + 2;
        break;
      }
    }
    if (c == q) throw parseError("Unknown condition (" + cond + ") in conditional assignment");
    std::size_t colon = q + 1;
    while (colon < tokens_.size() && !isSign(colon, ':')) ++colon;
    if (!isOperand(0, c) || !isOperand(after, q) || colon == tokens_.size() ||
        !isOperand(q + 1, colon) || !isOperand(colon + 1, tokens_.size()))
      return false;
    p_.condIsLess = isSign(c, '<');
    p_.condIsNotEqual = isSign(c, '!');
    std::string const left = text(0, c), right = text(after, q);
    resolve(0, c, "Left term of Equation (" + left + ") cannot be computed", p_.leftParamIndex,
            p_.leftConstant, true);
    resolve(after, q, "Right term of Equation (" + right + ") cannot be computed",
            p_.rightParamIndex, p_.rightConstant, true);
    std::string const whenTrue = text(q + 1, colon), whenFalse = text(colon + 1, tokens_.size());
    resolve(q + 1, colon,
            "Value (" + whenTrue + ") if condition (" + cond + ") is true is not a number",
            p_.trueValueIndex, p_.trueValueConstant, false);
    resolve(colon + 1, tokens_.size(),
            "Value (" + whenFalse + ") if condition (" + cond + ") is false is not a number",
            p_.falseValueIndex, p_.falseValueConstant, false);
    p_.equationOperator = OP_COND;
    return true;
  }
};

// Value of an arithmetic equation from its steps; byZero tells whether a
// divisor was 0.
double evaluateSteps(std::vector<TEquationStep> const& steps,
                     MY_TArrayAsVector<TParameter> const& params, bool& byZero) {
  byZero = false;
  std::vector<double> stack;
  stack.reserve(steps.size());
  for (TEquationStep const& s : steps) {
    if (s.kind == TEquationStep::OPERAND) {
      stack.push_back(operandValue(s.index, s.constant, params));
      continue;
    }
    assert(!stack.empty() && "an arithmetic step has its operands on the stack");
    if (s.kind == TEquationStep::NEGATE) {
      stack.back() = 0 - stack.back();
      continue;
    }
    assert(stack.size() >= 2 && "a binary step has two operands on the stack");
    double const b = stack.back();
    stack.pop_back();
    double& a = stack.back();
    switch (s.kind) {
      case TEquationStep::ADD:
        a = a + b;
        break;
      case TEquationStep::SUBTRACT:
        a = a - b;
        break;
      case TEquationStep::MULTIPLY:
        a = a * b;
        break;
      default:
        if (b == 0) byZero = true;
        a = a / b;
        break;
    }
  }
  assert(stack.size() == 1 && "an arithmetic equation leaves one value");
  return stack.empty() ? 0 : stack.back();
}

}  // namespace

int getParamId(my_string const& text, MY_TArrayAsVector<TParameter> const& params) {
  for (int i = 0; i < params.count; ++i)
    if (text.contains(params.data[i].name)) return i;
  return -1;
}

int TParameter::dissectEquation(MY_TArrayAsVector<TParameter> const& params) {
  involvesParameter = false;
  if (equation.len == 0) {
    std::cerr << "Equation for parameter " << name << " is empty " << std::endl;
    throw parseError("Equation for parameter " + toStd(name) + " is empty ");
  }
  if (!isComplex) {
    std::cerr << "Equation cannot be computed for the simple parameter " << name << std::endl;
    throw parseError("Equation cannot be computed for the simple parameter " + toStd(name));
  }
  lowerCaseName = fromStd(paramText::lowerCase(toStd(name)));
  equationOperator = OP_NONE;
  arithmeticSteps.clear();
  if (toStd(equation) == kOperatorText[OP_COMPBETWEEN]) {
    // The equation of an isBetween twin: its operands are set with it.
    equationOperator = OP_COMPBETWEEN;
  } else {
    EquationParser(*this, params).parse();
  }
  isDissected = true;
  return 1;
}

double TParameter::calcEquation(MY_TArrayAsVector<TParameter>& params, TDemeCollection*) {
  if (equation.len == 0) {
    std::cerr << "Equation for parameter " << name << " is empty " << std::endl;
    return 0;
  }
  if (!isComplex) {
    std::cerr << "Equation cannot be computed for the simple parameter " << name << std::endl;
    return 0;
  }
  if (!isDissected) {
    try {
      dissectEquation(params);
    } catch (TException& e) {
      // Evaluation reports and goes on; it never throws.
      std::cerr << e.message << std::endl;
      return 0;
    }
  }
  lowerCaseName = fromStd(paramText::lowerCase(toStd(name)));

  if (!arithmeticSteps.empty()) {
    bool byZero = false;
    value = evaluateSteps(arithmeticSteps, params, byZero);
    // A value divided by 0 is infinite or not a number: no model or
    // output can use it.
    if (byZero && !divisionByZero)
      std::cerr << "Division by zero in the equation " << equation << " of complex parameter "
                << name << ": a divisor is 0 for the values of the parameters it uses"
                << std::endl;
    divisionByZero = byZero;
    return value;
  }
  double const a = operandValue(leftParamIndex, leftConstant, params);
  double const b = operandValue(rightParamIndex, rightConstant, params);
  double result;

  switch (equationOperator) {
    case OP_LOG10:
      result = std::log10(b);
      break;
    case OP_LOG:
      result = std::log(b);
      break;
    case OP_POW10:
      result = std::exp(b * kLn10);
      break;
    case OP_EXP:
      result = std::exp(b);
      break;
    case OP_ABS:
      result = std::fabs(b);
      break;
    case OP_MIN:
      result = (b <= a) ? b : a;
      break;
    case OP_MAX:
      result = (a <= b) ? b : a;
      break;
    case OP_COND: {
      bool holds;
      if (std::isnan(a) || std::isnan(b))
        holds = false;  // every comparison with NaN fails, "!=" included
      else if (condIsLess)
        holds = a < b;
      else if (condIsNotEqual)
        holds = a != b;
      else
        holds = a > b;
      result = holds ? operandValue(trueValueIndex, trueValueConstant, params)
                     : operandValue(falseValueIndex, falseValueConstant, params);
      break;
    }
    case OP_COMPBETWEEN: {
      if (simpleParamIndex < 0 || simpleParamIndex >= params.count) {
        std::cerr << "Unable to find index of simple parameter " << name << std::endl;
        return 0;
      }
      double lower = a, upper = b;
      if (lower > upper) std::swap(lower, upper);
      TParameter& s = params.data[simpleParamIndex];
      result = (upper - lower) * s.relativePosition + lower;
      s.min = lower;
      s.max = upper;
      s.value = result;
      break;
    }
    default:
      return value;
  }
  value = result;
  return result;
}
