#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace lyfx
{
class ParamMapperSource;
class ParamMapperSourceSet;

/** The functions that mapping expressions may call, besides + - * / and negation. */
namespace ExpressionFunctions
{
    /** One function of the mapping library, resolved by name and argument count. */
    enum class Id
    {
        pow, exp, log,
        lt, le, gt, ge, eq, ne,
        ifThenElse, logicalAnd, logicalOr, logicalNot,
        pi, piTimes, map,
        min, max, sin, cos, tan, abs
    };

    /** The mapping library's own function for a name and argument count: pow, exp, log,
        lt, le, gt, ge, eq, ne, if, and, or, not, pi and map. */
    std::optional<Id> findOwn (const juce::String& name, int numArguments);

    /** The functions that `juce::Expression::Scope` evaluates by default (min, max, sin,
        cos, tan, abs), for a name and argument count. */
    std::optional<Id> findDefault (const juce::String& name, int numArguments);

    /** Applies a function to its arguments. Truth values are 1 and 0. */
    double apply (Id function, const double* arguments, int numArguments) noexcept;

    /** Equality within the smallest normal double and the double epsilon (relative). */
    bool approximatelyEqual (double a, double b) noexcept;
} // namespace ExpressionFunctions

/** A parsed `juce::Expression` compiled to a flat program whose symbols are resolved to mapper
    sources once, when it is compiled. Each distinct subexpression is computed once (mapping
    expressions written without variables repeat theirs many times) and subexpressions of
    constants are computed when compiling, with the same operations, so the value is the one
    the expression has term by term. Evaluating it allocates nothing, takes no lock and throws
    nothing; callers serialise evaluations of one program. */
class ExpressionProgram
{
public:
    /** An empty program; it evaluates to nothing. */
    ExpressionProgram() = default;

    /** Compiles an expression, looking its symbols up in `sources` (may be null). On failure
        returns nothing and sets `error`: "Parameter ID '<id>' does not exist" for the first
        symbol (in reading order) without a source, or the evaluation error of a construct the
        mapping scope cannot evaluate. */
    static std::optional<ExpressionProgram> compile (const juce::Expression& expression,
                                                     const ParamMapperSourceSet* sources,
                                                     juce::String& error);

    /** The value of the expression for the sources' current values; nothing when a source
        has been deleted since compilation. */
    std::optional<double> evaluate() const noexcept;

    /** The distinct sources the expression names, in reading order. */
    const std::vector<ParamMapperSource*>& getSources() const noexcept { return sources; }

    bool isEmpty() const noexcept { return code.empty(); }

    /** How many values one evaluation computes (distinct subexpressions that depend on a
        source, plus constants). */
    int getNumSteps() const noexcept { return (int) code.size(); }

private:
    enum class Op
    {
        constant,
        source,
        add,
        subtract,
        multiply,
        divide,
        negate,
        function
    };

    /** Computes value number i (its position in `code`) from earlier values. */
    struct Instruction
    {
        Op op;
        double value = 0.0;                                      // constant
        int index = 0;                                           // source slot
        int first = 0, count = 0;                                // operands, in `operands`
        ExpressionFunctions::Id function = ExpressionFunctions::Id::pow;
    };

    class Compiler;

    static double compute (const Instruction&, const double* inputs, int numInputs) noexcept;
    void removeUnused();

    std::vector<Instruction> code;
    std::vector<int> operands;
    int result = 0;
    std::vector<ParamMapperSource*> sources;
    std::vector<juce::WeakReference<ParamMapperSource>> sourceRefs;
    mutable std::vector<double> values, arguments;
};
} // namespace lyfx
