#include "dsp/core/ExpressionProgram.h"

#include "dsp/core/ParamMapping.h"

#include <cstring>
#include <map>
#include <numeric>
#include <tuple>

namespace lyfx
{
namespace ExpressionFunctions
{
    std::optional<Id> findOwn (const juce::String& name, int n)
    {
        struct Entry
        {
            const char* name;
            int minArguments, maxArguments;
            Id id;
        };
        static constexpr int many = std::numeric_limits<int>::max();
        static const Entry table[] = {
            { "pow", 2, 2, Id::pow },           { "exp", 1, 1, Id::exp },          { "log", 1, 1, Id::log },
            { "lt", 2, 2, Id::lt },             { "le", 2, 2, Id::le },            { "gt", 2, 2, Id::gt },
            { "ge", 2, 2, Id::ge },             { "eq", 2, 2, Id::eq },            { "ne", 2, 2, Id::ne },
            { "if", 3, 3, Id::ifThenElse },     { "and", 2, many, Id::logicalAnd }, { "or", 2, many, Id::logicalOr },
            { "not", 1, 1, Id::logicalNot },    { "pi", 0, 0, Id::pi },            { "pi", 1, 1, Id::piTimes },
            { "map", 5, 5, Id::map },
        };

        for (const auto& entry : table)
            if (n >= entry.minArguments && n <= entry.maxArguments && name == entry.name)
                return entry.id;
        return std::nullopt;
    }

    std::optional<Id> findDefault (const juce::String& name, int n)
    {
        if (n >= 1)
        {
            if (name == "min")
                return Id::min;
            if (name == "max")
                return Id::max;
        }
        if (n == 1)
        {
            if (name == "sin")
                return Id::sin;
            if (name == "cos")
                return Id::cos;
            if (name == "tan")
                return Id::tan;
            if (name == "abs")
                return Id::abs;
        }
        return std::nullopt;
    }

    bool approximatelyEqual (double a, double b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<double>::min()
               || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    double apply (Id function, const double* x, int n) noexcept
    {
        constexpr double pi = 3.141592653589793;
        const auto truth = [] (bool b) { return b ? 1.0 : 0.0; };
        const auto isZero = [] (double v) { return approximatelyEqual (v, 0.0); };

        switch (function)
        {
            case Id::pow:        return std::pow (x[0], x[1]);
            case Id::exp:        return std::exp (x[0]);
            case Id::log:        return std::log (x[0]);
            case Id::lt:         return truth (x[0] < x[1]);
            case Id::le:         return truth (x[0] <= x[1]);
            case Id::gt:         return truth (x[0] > x[1]);
            case Id::ge:         return truth (x[0] >= x[1]);
            case Id::eq:         return truth (approximatelyEqual (x[0], x[1]));
            case Id::ne:         return truth (! approximatelyEqual (x[0], x[1]));
            case Id::ifThenElse: return isZero (x[0]) ? x[2] : x[1];
            case Id::logicalAnd: return truth (std::none_of (x, x + n, isZero));
            case Id::logicalOr:  return truth (! std::all_of (x, x + n, isZero));
            case Id::logicalNot: return truth (isZero (x[0]));
            case Id::pi:         return pi;
            case Id::piTimes:    return x[0] * pi;
            case Id::map:        return x[3] + (x[4] - x[3]) * (x[0] - x[1]) / (x[2] - x[1]);
            case Id::min:        return std::accumulate (x + 1, x + n, x[0], [] (double a, double b) { return juce::jmin (a, b); });
            case Id::max:        return std::accumulate (x + 1, x + n, x[0], [] (double a, double b) { return juce::jmax (a, b); });
            case Id::sin:        return std::sin (x[0]);
            case Id::cos:        return std::cos (x[0]);
            case Id::tan:        return std::tan (x[0]);
            case Id::abs:        return std::abs (x[0]);
        }
        return 0.0;
    }
} // namespace ExpressionFunctions

//==============================================================================
/** Walks a parsed expression and emits one instruction per distinct subexpression. */
class ExpressionProgram::Compiler
{
public:
    Compiler (ExpressionProgram& p, const ParamMapperSourceSet* s) : program (p), sourceSet (s) {}

    /** Finds the first symbol, in reading order, that names no source. */
    bool checkSymbols (const juce::Expression& e, juce::String& error) const
    {
        const auto type = e.getType();
        if (type == juce::Expression::symbolType)
            return checkSymbol (e.getSymbolOrFunction(), error);

        if (isScopeOperator (e))
            return checkSymbol (e.getInput (0).getSymbolOrFunction(), error);

        for (int i = 0; i < e.getNumInputs(); ++i)
            if (! checkSymbols (e.getInput (i), error))
                return false;
        return true;
    }

    /** Emits the code of a subexpression and sets `value` to its value number; false with the
        evaluation error when the mapping scope cannot evaluate it. */
    bool emit (const juce::Expression& e, int& value, juce::String& error)
    {
        switch (e.getType())
        {
            case juce::Expression::constantType:
                value = constant (e.evaluate());
                return true;

            case juce::Expression::symbolType:
            {
                Instruction instruction { Op::source };
                instruction.index = slotFor (*findSource (e.getSymbolOrFunction()));
                value = add (instruction, {});
                return true;
            }

            case juce::Expression::functionType:
            {
                const auto name = e.getSymbolOrFunction();
                const auto n = e.getNumInputs();
                std::vector<int> inputs ((size_t) n);
                for (int i = 0; i < n; ++i)
                    if (! emit (e.getInput (i), inputs[(size_t) i], error))
                        return false;

                auto function = ExpressionFunctions::findOwn (name, n);
                if (! function.has_value())
                    function = ExpressionFunctions::findDefault (name, n);
                if (! function.has_value())
                {
                    error = "Unknown function: \"" + name + "\"";
                    return false;
                }

                Instruction instruction { Op::function };
                instruction.function = *function;
                value = add (instruction, inputs);
                return true;
            }

            case juce::Expression::operatorType:
            {
                if (isScopeOperator (e))
                {
                    error = "Unknown symbol: " + e.getInput (0).getSymbolOrFunction();
                    return false;
                }

                const auto name = e.getSymbolOrFunction();
                if (e.getNumInputs() == 1)
                {
                    int input = 0;
                    if (! emit (e.getInput (0), input, error))
                        return false;
                    value = add ({ Op::negate }, { input });
                    return true;
                }

                int left = 0, right = 0;
                if (! emit (e.getInput (0), left, error) || ! emit (e.getInput (1), right, error))
                    return false;

                const auto op = name == "+" ? Op::add : name == "-" ? Op::subtract : name == "*" ? Op::multiply : Op::divide;
                value = add ({ op }, { left, right });
                return true;
            }

            default:
                break;
        }

        error = "Unsupported expression: " + e.toString();
        return false;
    }

    int getMaximumArity() const noexcept { return maximumArity; }

private:
    static bool isScopeOperator (const juce::Expression& e)
    {
        return e.getType() == juce::Expression::operatorType && e.getSymbolOrFunction() == ".";
    }

    ParamMapperSource* findSource (const juce::String& id) const
    {
        return sourceSet != nullptr ? sourceSet->findSource (id) : nullptr;
    }

    bool checkSymbol (const juce::String& id, juce::String& error) const
    {
        if (findSource (id) != nullptr)
            return true;
        error = "Parameter ID '" + id + "' does not exist";
        return false;
    }

    int slotFor (ParamMapperSource& source)
    {
        auto& sources = program.sources;
        const auto found = std::find (sources.begin(), sources.end(), &source);
        if (found != sources.end())
            return (int) std::distance (sources.begin(), found);

        sources.push_back (&source);
        program.sourceRefs.emplace_back (&source);
        return (int) sources.size() - 1;
    }

    /** The value number of a constant, shared by every occurrence of the same double. */
    int constant (double c)
    {
        Instruction instruction { Op::constant };
        instruction.value = c;
        return add (instruction, {});
    }

    /** The value number of an instruction over earlier values: the existing one when the
        same instruction over the same values was emitted before; computed now when every
        input is a constant. */
    int add (Instruction instruction, const std::vector<int>& inputs)
    {
        auto& code = program.code;
        const auto allConstant = std::all_of (inputs.begin(), inputs.end(),
                                              [&] (int v) { return code[(size_t) v].op == Op::constant; });
        if (instruction.op != Op::constant && instruction.op != Op::source && allConstant)
        {
            std::vector<double> x;
            for (auto v : inputs)
                x.push_back (code[(size_t) v].value);
            return constant (compute (instruction, x.data(), (int) x.size()));
        }

        Key key { instruction.op, (int) instruction.function, instruction.index, {}, inputs };
        std::memcpy (&key.bits, &instruction.value, sizeof (key.bits));
        if (const auto found = known.find (key); found != known.end())
            return found->second;

        instruction.first = (int) program.operands.size();
        instruction.count = (int) inputs.size();
        program.operands.insert (program.operands.end(), inputs.begin(), inputs.end());
        maximumArity = std::max (maximumArity, instruction.count);

        code.push_back (instruction);
        const auto number = (int) code.size() - 1;
        known.emplace (std::move (key), number);
        return number;
    }

    struct Key
    {
        Op op;
        int function, index;
        juce::uint64 bits;
        std::vector<int> inputs;

        bool operator< (const Key& other) const
        {
            return std::tie (op, function, index, bits, inputs)
                   < std::tie (other.op, other.function, other.index, other.bits, other.inputs);
        }
    };

    ExpressionProgram& program;
    const ParamMapperSourceSet* sourceSet;
    std::map<Key, int> known;
    int maximumArity = 0;
};

double ExpressionProgram::compute (const Instruction& instruction, const double* x, int n) noexcept
{
    switch (instruction.op)
    {
        case Op::constant: return instruction.value;
        case Op::source:   return 0.0;
        case Op::add:      return x[0] + x[1];
        case Op::subtract: return x[0] - x[1];
        case Op::multiply: return x[0] * x[1];
        case Op::divide:   return x[0] / x[1];
        case Op::negate:   return -x[0];
        case Op::function: return ExpressionFunctions::apply (instruction.function, x, n);
    }
    return 0.0;
}

std::optional<ExpressionProgram> ExpressionProgram::compile (const juce::Expression& expression,
                                                             const ParamMapperSourceSet* sourceSet,
                                                             juce::String& error)
{
    ExpressionProgram program;
    Compiler compiler (program, sourceSet);

    if (! compiler.checkSymbols (expression, error) || ! compiler.emit (expression, program.result, error))
        return std::nullopt;

    program.removeUnused();
    program.values.resize (program.code.size());
    program.arguments.resize ((size_t) std::max (1, compiler.getMaximumArity()));
    return program;
}

void ExpressionProgram::removeUnused()
{
    // Inputs always come before their instruction, so one backward pass finds what the
    // result needs (constants folded into others are left unused).
    std::vector<bool> used (code.size(), false);
    used[(size_t) result] = true;
    for (auto i = (int) code.size(); --i >= 0;)
        if (used[(size_t) i])
            for (int k = 0; k < code[(size_t) i].count; ++k)
                used[(size_t) operands[(size_t) (code[(size_t) i].first + k)]] = true;

    std::vector<int> renumbered (code.size(), -1);
    std::vector<Instruction> kept;
    std::vector<int> keptOperands;
    for (size_t i = 0; i < code.size(); ++i)
    {
        if (! used[i])
            continue;
        auto instruction = code[i];
        const auto first = (int) keptOperands.size();
        for (int k = 0; k < instruction.count; ++k)
            keptOperands.push_back (renumbered[(size_t) operands[(size_t) (instruction.first + k)]]);
        instruction.first = first;
        renumbered[i] = (int) kept.size();
        kept.push_back (instruction);
    }

    result = renumbered[(size_t) result];
    code = std::move (kept);
    operands = std::move (keptOperands);
}

std::optional<double> ExpressionProgram::evaluate() const noexcept
{
    if (code.empty())
        return std::nullopt;

    auto* v = values.data();
    for (size_t i = 0; i < code.size(); ++i)
    {
        const auto& instruction = code[i];
        const auto* in = operands.data() + instruction.first;
        switch (instruction.op)
        {
            case Op::constant: v[i] = instruction.value; break;

            case Op::source:
            {
                auto* source = sourceRefs[(size_t) instruction.index].get();
                if (source == nullptr)
                    return std::nullopt;
                v[i] = (double) source->getValue();
                break;
            }

            case Op::add:      v[i] = v[in[0]] + v[in[1]]; break;
            case Op::subtract: v[i] = v[in[0]] - v[in[1]]; break;
            case Op::multiply: v[i] = v[in[0]] * v[in[1]]; break;
            case Op::divide:   v[i] = v[in[0]] / v[in[1]]; break;
            case Op::negate:   v[i] = -v[in[0]]; break;

            case Op::function:
            {
                auto* x = arguments.data();
                for (int k = 0; k < instruction.count; ++k)
                    x[k] = v[in[k]];
                v[i] = ExpressionFunctions::apply (instruction.function, x, instruction.count);
                break;
            }
        }
    }

    return v[result];
}
} // namespace lyfx
