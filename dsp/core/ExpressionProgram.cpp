#include "dsp/core/ExpressionProgram.h"

#include "dsp/core/ParamMapping.h"

#include <numeric>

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
/** Walks a parsed expression and emits postfix code. */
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

    /** Emits the code of a subexpression; false with the evaluation error when the mapping
        scope cannot evaluate it. */
    bool emit (const juce::Expression& e, juce::String& error)
    {
        switch (e.getType())
        {
            case juce::Expression::constantType:
                push ({ Op::constant, e.evaluate() });
                return true;

            case juce::Expression::symbolType:
                push ({ Op::source, 0.0, slotFor (*findSource (e.getSymbolOrFunction())) });
                return true;

            case juce::Expression::functionType:
            {
                const auto name = e.getSymbolOrFunction();
                const auto n = e.getNumInputs();
                for (int i = 0; i < n; ++i)
                    if (! emit (e.getInput (i), error))
                        return false;

                auto function = ExpressionFunctions::findOwn (name, n);
                if (! function.has_value())
                    function = ExpressionFunctions::findDefault (name, n);
                if (! function.has_value())
                {
                    error = "Unknown function: \"" + name + "\"";
                    return false;
                }

                if (n == 0)
                    push ({ Op::function, 0.0, 0, *function });
                else
                    pop (n - 1, { Op::function, 0.0, n, *function });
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
                    if (! emit (e.getInput (0), error))
                        return false;
                    program.code.push_back ({ Op::negate });
                    return true;
                }

                if (! emit (e.getInput (0), error) || ! emit (e.getInput (1), error))
                    return false;

                const auto op = name == "+" ? Op::add : name == "-" ? Op::subtract : name == "*" ? Op::multiply : Op::divide;
                pop (1, { op });
                return true;
            }

            default:
                break;
        }

        error = "Unsupported expression: " + e.toString();
        return false;
    }

    int getMaximumDepth() const noexcept { return maximumDepth; }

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

    void push (Instruction instruction)
    {
        program.code.push_back (instruction);
        maximumDepth = std::max (maximumDepth, ++depth);
    }

    void pop (int count, Instruction instruction)
    {
        program.code.push_back (instruction);
        depth -= count;
    }

    ExpressionProgram& program;
    const ParamMapperSourceSet* sourceSet;
    int depth = 0;
    int maximumDepth = 0;
};

std::optional<ExpressionProgram> ExpressionProgram::compile (const juce::Expression& expression,
                                                             const ParamMapperSourceSet* sourceSet,
                                                             juce::String& error)
{
    ExpressionProgram program;
    Compiler compiler (program, sourceSet);

    if (! compiler.checkSymbols (expression, error) || ! compiler.emit (expression, error))
        return std::nullopt;

    program.stack.resize ((size_t) std::max (1, compiler.getMaximumDepth()));
    return program;
}

std::optional<double> ExpressionProgram::evaluate() const noexcept
{
    if (code.empty())
        return std::nullopt;

    auto* top = stack.data() - 1; // the last value pushed

    for (const auto& instruction : code)
    {
        switch (instruction.op)
        {
            case Op::constant:
                *++top = instruction.value;
                break;

            case Op::source:
            {
                auto* source = sourceRefs[(size_t) instruction.index].get();
                if (source == nullptr)
                    return std::nullopt;
                *++top = (double) source->getValue();
                break;
            }

            case Op::add:      --top; *top = *top + top[1]; break;
            case Op::subtract: --top; *top = *top - top[1]; break;
            case Op::multiply: --top; *top = *top * top[1]; break;
            case Op::divide:   --top; *top = *top / top[1]; break;
            case Op::negate:   *top = -*top; break;

            case Op::function:
            {
                const auto n = instruction.index;
                auto* arguments = top - n + 1;
                const auto result = ExpressionFunctions::apply (instruction.function, arguments, n);
                top = arguments;
                *top = result;
                break;
            }
        }
    }

    return *top;
}
} // namespace lyfx
