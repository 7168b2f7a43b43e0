// Equation language of complex parameters: one operator per equation, parsed
// once into the operand fields of the parameter and evaluated whenever the
// values of the parameters change.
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
using paramText::withoutBlanks;

namespace {

// Operators in the order they are searched for: the first one the equation
// contains, as a plain substring, is the equation's operator. The last one
// only exists in the equations of isBetween twins and is never parsed.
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

// First operator of the table, among the first `numSearched` ones, that the
// equation contains.
Operator findOperator(std::string const& eq, int numSearched) {
  for (int k = 0; k < numSearched; ++k)
    if (eq.find(kOperatorText[k]) != std::string::npos) return static_cast<Operator>(k);
  return OP_NONE;
}

double toNumber(std::string const& text, std::string const& message) {
  std::string buffer = text;
  return convert_string_to_double(buffer.data(), fromStd(message));
}

TException parseError(std::string const& message) {
  return TException(fromStd(message), EXCEPTION::ERROR);
}

double operandValue(int index, double constant, MY_TArrayAsVector<TParameter> const& params) {
  if (index >= 0 && index < params.count) return params.data[index].value;
  return constant;
}

}  // namespace

int getParamId(my_string const& text, MY_TArrayAsVector<TParameter> const& params) {
  for (int i = 0; i < params.count; ++i)
    if (text.contains(params.data[i].name)) return i;
  return -1;
}

namespace {

// An operand is the first parameter whose name occurs in its text, or else
// the number the text starts with.
void resolveOperand(std::string const& rawText, MY_TArrayAsVector<TParameter> const& params,
                    std::string const& overflowMessage, int& index, double& constant,
                    bool& involvesParameter) {
  std::string text = withoutBlanks(rawText);
  index = getParamId(fromStd(text), params);
  if (index >= 0) {
    involvesParameter = true;
    return;
  }
  constant = toNumber(text, overflowMessage);
}

// Value taken by a conditional equation: a parameter, or else a number.
void resolveValue(std::string const& rawText, MY_TArrayAsVector<TParameter> const& params,
                  std::string const& overflowMessage, int& index, double& constant) {
  std::string text = withoutBlanks(rawText);
  index = getParamId(fromStd(text), params);
  if (index < 0) constant = toNumber(text, overflowMessage);
}

}  // namespace

namespace {

// Operands of the equation of a complex parameter, as texts.
struct EquationTerms {
  std::string left, right;
  bool hasLeft = false, hasRight = false;
};

// "a+b", "a*b", "a/b", "a-b": split at the first operator character.
EquationTerms binaryTerms(std::string const& eq, Operator op) {
  EquationTerms t;
  std::size_t p = eq.find(kOperatorText[op][0]);
  t.left = eq.substr(0, p);
  t.right = eq.substr(p + 1);
  t.hasLeft = t.hasRight = true;
  return t;
}

// "a%min%b", "a%max%b".
EquationTerms minMaxTerms(std::string const& eq) {
  EquationTerms t;
  std::size_t p1 = eq.find('%');
  std::size_t p2 = eq.find('%', p1 + 1);
  t.left = eq.substr(0, p1);
  t.right = eq.substr(p2 + 1);
  t.hasLeft = t.hasRight = true;
  return t;
}

// "log10(a)", "log(a)", "pow10(a)", "exp(a)", "abs(a)": the text between the
// parentheses, or the whole equation without them.
EquationTerms functionTerm(std::string const& eq) {
  EquationTerms t;
  std::size_t open = eq.find('(');
  std::size_t close = open == std::string::npos ? std::string::npos : eq.find(')', open + 1);
  t.right = close == std::string::npos ? eq : eq.substr(open + 1, close - open - 1);
  t.hasRight = true;
  return t;
}

// "a<b?x:y", "a>b?x:y", "a!=b?x:y": the two terms of the condition, its
// kind, and the values taken when it holds and when it does not.
EquationTerms conditionalTerms(std::string const& eq, TParameter& p,
                               MY_TArrayAsVector<TParameter> const& params) {
  EquationTerms t;
  std::string const cond = eq.substr(0, eq.find('?'));
  std::size_t at;
  if ((at = cond.find('<')) != std::string::npos) {
    t.left = cond.substr(0, at);
    t.right = cond.substr(at + 1);
    p.condIsLess = true;
    p.condIsNotEqual = false;
  } else if ((at = cond.find('>')) != std::string::npos) {
    t.left = cond.substr(0, at);
    t.right = cond.substr(at + 1);
    p.condIsLess = false;
    p.condIsNotEqual = false;
  } else if (cond.find("!=") != std::string::npos) {
    t.left = cond.substr(0, cond.find('!'));
    t.right = cond.substr(cond.find('=') + 1);
    p.condIsLess = false;
    p.condIsNotEqual = true;
  } else {
    throw parseError("Unknown condition (" + cond + ") in conditional assignment");
  }
  t.hasLeft = t.hasRight = true;

  std::string const values = eq.substr(eq.find('?') + 1);
  std::size_t colon = values.find(':');
  std::string const whenTrue = values.substr(0, colon);
  std::string const whenFalse =
      colon == std::string::npos ? std::string() : values.substr(colon + 1);
  resolveValue(whenTrue, params,
               "Value (" + whenTrue + ") if condition (" + cond + ") is true is not a number",
               p.trueValueIndex, p.trueValueConstant);
  resolveValue(whenFalse, params,
               "Value (" + whenFalse + ") if condition (" + cond + ") is false is not a number",
               p.falseValueIndex, p.falseValueConstant);
  return t;
}

}  // namespace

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

  std::string const eq = toStd(equation);
  Operator const op = findOperator(eq, OP_COMPBETWEEN);
  EquationTerms terms;  // no operator: no operands, the value stays as it is
  switch (op) {
    case OP_PLUS:
    case OP_TIMES:
    case OP_DIVIDE:
    case OP_MINUS:
      terms = binaryTerms(eq, op);
      break;
    case OP_MIN:
    case OP_MAX:
      terms = minMaxTerms(eq);
      break;
    case OP_LOG10:
    case OP_LOG:
    case OP_POW10:
    case OP_EXP:
    case OP_ABS:
      terms = functionTerm(eq);
      break;
    case OP_COND:
      terms = conditionalTerms(eq, *this, params);
      break;
    default:
      break;
  }

  if (terms.hasLeft) {
    std::string text = withoutBlanks(terms.left);
    resolveOperand(text, params, "Left term of Equation (" + text + ") cannot be computed",
                   leftParamIndex, leftConstant, involvesParameter);
  }
  if (terms.hasRight) {
    std::string text = withoutBlanks(terms.right);
    resolveOperand(text, params, "Right term of Equation (" + text + ") cannot be computed",
                   rightParamIndex, rightConstant, involvesParameter);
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

  double const a = operandValue(leftParamIndex, leftConstant, params);
  double const b = operandValue(rightParamIndex, rightConstant, params);
  double result;

  switch (findOperator(toStd(equation), NUM_OPERATORS)) {
    case OP_PLUS:
      result = a + b;
      break;
    case OP_TIMES:
      result = a * b;
      break;
    case OP_DIVIDE:
      result = a / b;
      break;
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
    case OP_MINUS:
      result = a - b;
      break;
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

my_string computeParamValue(MY_TArrayAsVector<my_string> const& names,
                            MY_TArrayAsVector<my_string> const& values, int entry) {
  if (entry < 0 || entry >= names.count) return my_string("0.00000000e+00");
  std::string text = toStd(names.data[entry]);
  text = text.size() >= 3 ? text.substr(2, text.size() - 3) : std::string();
  text = withoutBlanks(text);

  // Terms and the operators between them, combined strictly from left to right.
  std::vector<std::string> terms;
  std::vector<char> ops;
  std::string current;
  for (char c : text) {
    if (c == '+' || c == '-' || c == '*' || c == '/') {
      terms.push_back(current);
      ops.push_back(c);
      current.clear();
    } else {
      current += c;
    }
  }
  terms.push_back(current);

  auto termValue = [&](std::string const& term) {
    for (int i = 0; i < names.count && i < values.count; ++i)
      if (toStd(names.data[i]) == term) return std::atof(values.data[i].str);
    return toNumber(term, "Invalid keyword " + term + " in complex parameter " + text);
  };

  double result = termValue(terms[0]);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    double v = termValue(terms[k + 1]);
    switch (ops[k]) {
      case '+':
        result += v;
        break;
      case '-':
        result -= v;
        break;
      case '*':
        result *= v;
        break;
      default:
        result /= v;
        break;
    }
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.8e", result);
  return my_string(buffer);
}
