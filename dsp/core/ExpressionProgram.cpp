/*
 * Turns a parsed juce::Expression into a flat list of numbered instructions whose inputs come
 * before them, then runs that list over the current values of the sources it names. A compiled
 * program can run on its own list, or be merged with others into shared code, where equal
 * subexpressions have one value. Sealing the shared code fixes its contents, plans per source what
 * depends on it, and computes the values once; from then on an update recomputes what the changed
 * sources reach. With AVX2 and FMA in use, plans run like operations four at a time.
 */
#include "dsp/core/ExpressionProgram.h"

#include "dsp/core/ParamMapping.h"
#include "dsp/core/WideMath.h"

#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#if defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 // The four-lane code needs the AVX intrinsics and the compiler's target attributes. Where this is
 // 0, lanesRunnerFor returns null for every kind, so packLanes forms no lanes and a plan's two
 // call lists both run its entries one by one.
 #define HALVANE_EXPRESSION_LANES 1
#else
 #define HALVANE_EXPRESSION_LANES 0
#endif

namespace lyfx
{
namespace
{

    /** Where the four values of a lanes' targets and inputs lie (see `loadLanes`). */
    namespace LaneForm
    {
        // Bits that combine into one form. A run means four consecutive places, which one load or
        // store moves; one place means the same value four times, which a broadcast fills. An
        // input with neither bit set takes four separate loads, and targets without their bit take
        // four separate stores.
        enum : int32_t { targetsInRun = 1, aInRun = 2, aInOnePlace = 4, bInRun = 8, bInOnePlace = 16 };

        /** The forms numbered 0…numForms - 1: targets (2 ways) × a (3 ways) × b (3 ways). */
        constexpr int numForms = 18;
        constexpr int ofIndex (int index)
        {
            // The index counts targets fastest, then a, then b. Index 9, for example, has 9 % 2 =
            // 1 (targets in a run), (9 / 2) % 3 = 1 (a in a run) and 9 / 6 = 1 (b in a run), so
            // the form is 1 | 2 | 8 = 11.
            const auto a = (index / 2) % 3, b = index / 6;
            return (index % 2 != 0 ? targetsInRun : 0) | (a == 1 ? aInRun : (a == 2 ? aInOnePlace : 0))
                   | (b == 1 ? bInRun : (b == 2 ? bInOnePlace : 0));
        }
        /** The case of a chain step (see SharedExpressionCode::runChain) of lane operation `op` whose
            input `chained` (1: a, 2: b) lies in a run, the other input as `other` tells (0: four
            places, 1: a run, 2: one place) and its targets in a run when `targets` is 1. */
        constexpr int chainCase (int op, int chained, int other, int targets)
        {
            // An operation owns 12 consecutive numbers, so no two combinations share a case of the
            // switch in runChain. With op 2, chained 1, other 2 and targets 1 this gives ((4 + 0)
            // * 3 + 2) * 2 + 1 = 29, inside that operation's block of 24 to 35.
            return ((op * 2 + chained - 1) * 3 + other) * 2 + targets;
        }
        /** The form of such a step. */
        constexpr int ofChainCase (int chained, int other, int targets)
        {
            // The chained input counts as lying in a run because a chain is linked through runs of
            // targets, and the first step loads it as one. With chained 1, other 2 and targets 1
            // the form is 1 | 2 | 16 = 19.
            const auto otherForm = other == 1 ? (chained == 1 ? bInRun : aInRun) : other == 2 ? (chained == 1 ? bInOnePlace : aInOnePlace) : 0;
            return (targets != 0 ? targetsInRun : 0) | (chained == 1 ? aInRun : bInRun) | otherForm;
        }
        // The inverse of ofIndex: form 11 gives 1 + 2 * 1 + 6 * 1 = 9 again. The table in
        // lanesRunnerOf is filled through ofIndex and read through this, so the two must change
        // together.
        constexpr int indexOf (int form)
        {
            const auto a = (form & aInRun) != 0 ? 1 : ((form & aInOnePlace) != 0 ? 2 : 0);
            const auto b = (form & bInRun) != 0 ? 1 : ((form & bInOnePlace) != 0 ? 2 : 0);
            return ((form & targetsInRun) != 0 ? 1 : 0) + 2 * a + 6 * b;
        }
    } // namespace LaneForm

    // (AVX2 and FMA, settled when the library loads, so the thread of a source change never waits on a guard.)
    bool usesWideSteps() noexcept { return HALVANE_EXPRESSION_LANES && wide_math::inUse(); }
} // namespace

namespace ExpressionFunctions
{
    // Matches the name together with the number of arguments, so one name can stand for two
    // functions: "pi" without arguments is the constant, and "pi" with one argument multiplies it.
    // A known name with a wrong number of arguments gives nothing here, and the caller goes on to
    // findDefault.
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

    // Tried after findOwn, with the same rule that name and argument count must both fit. "min"
    // and "max" take one argument or more, since apply starts from x[0]; without arguments they
    // are not found and compiling fails.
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

    // The tolerance is relative, with a tiny absolute floor for values next to zero. 0.1 + 0.2 and
    // 0.3 differ by about 5.6e-17, below epsilon * 0.3 (about 6.7e-17), so they count as equal.
    // Against 0 the relative part can't reach the difference, so just the floor decides, and
    // 1e-300 is not zero.
    bool approximatelyEqual (double a, double b) noexcept
    {
        // The tolerance has no meaning for infinities: the exact comparison makes an infinity
        // equal to itself, while a not-a-number equals nothing, zero included.
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<double>::min()
               || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    double power (double x, double y) noexcept
    {
        // The forms mapping expressions use most, through cheaper functions: a power of 10
        // (decibels; within a few units in the last place), of 2, and a square root (exact).
        if (x == 10.0)
            return powerOfTen (y);
        // The tests on the base come before the one on the exponent, so 10 to the 0.5 goes through
        // powerOfTen and 2 to the 0.5 through exp2. kindOf and the square root lanes keep this
        // same order; changing it here alone would let the planned evaluation differ from this
        // one.
        if (x == 2.0)
            return std::exp2 (y);
        // The base must be above 0 because the two functions part elsewhere: pow of negative
        // infinity by 0.5 is positive infinity where sqrt gives not-a-number, and pow of -0.0 is
        // +0.0 where sqrt keeps the sign.
        if (y == 0.5 && x > 0.0)
            return std::sqrt (x);
        return std::pow (x, y);
    }

    // Expects n values at x, with n already checked by findOwn or findDefault; the cases index x
    // without looking at n. Truth values are the numbers 1.0 and 0.0, and as a condition any value
    // approximatelyEqual does not take for zero is true, not-a-number included.
    double apply (Id function, const double* x, int n) noexcept
    {
        constexpr double pi = 3.141592653589793;
        const auto truth = [] (bool b) { return b ? 1.0 : 0.0; };
        const auto isZero = [] (double v) { return approximatelyEqual (v, 0.0); };

        switch (function)
        {
            case Id::pow:        return power (x[0], x[1]);
            case Id::exp:        return std::exp (x[0]);
            case Id::log:        return std::log (x[0]);
            case Id::lt:         return truth (x[0] < x[1]);
            case Id::le:         return truth (x[0] <= x[1]);
            case Id::gt:         return truth (x[0] > x[1]);
            case Id::ge:         return truth (x[0] >= x[1]);
            case Id::eq:         return truth (approximatelyEqual (x[0], x[1]));
            case Id::ne:         return truth (! approximatelyEqual (x[0], x[1]));
            // Both branches arrive already computed, so this picks one and skips no work. A
            // not-a-number condition is not zero and therefore picks x[1].
            case Id::ifThenElse: return isZero (x[0]) ? x[2] : x[1];
            case Id::logicalAnd: return truth (std::none_of (x, x + n, isZero));
            case Id::logicalOr:  return truth (! std::all_of (x, x + n, isZero));
            case Id::logicalNot: return truth (isZero (x[0]));
            case Id::pi:         return pi;
            case Id::piTimes:    return x[0] * pi;
            // Carries x[0] from the range x[1]…x[2] to the range x[3]…x[4] without clamping: map
            // (5, 0, 10, 100, 200) gives 100 + 100 * 5 / 10 = 150, and a first argument of 15
            // gives 250.
            case Id::map:        return x[3] + (x[4] - x[3]) * (x[0] - x[1]) / (x[2] - x[1]);
            // Folds from the left starting at x[0], so a single argument comes back as it is. With
            // two arguments this is one jmin (x[0], x[1]), which is what step and the planned
            // runners compute directly.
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
/** Numbers values: an instruction over the same values as an earlier one gets that one's
    number, and an instruction over constants becomes the constant it computes. */
class ExpressionProgram::Builder
{
public:
    explicit Builder (Code& c) : code (c) {}

    /** The slot of a source in the code, added on first use. */
    int slotFor (ParamMapperSource& source)
    {
        // Sources are told apart by address, not by their ID. The two lists grow together, so a
        // slot indexes both; the references are what the evaluating code asks, since they yield
        // null once a source has gone.
        const auto found = std::find (code.sources.begin(), code.sources.end(), &source);
        if (found != code.sources.end())
            return (int) std::distance (code.sources.begin(), found);

        code.sources.push_back (&source);
        code.sourceRefs.emplace_back (&source);
        return (int) code.sources.size() - 1;
    }

    /** The value number of a source's value. */
    int source (ParamMapperSource& s)
    {
        Instruction instruction { Op::source };
        // The slot is part of the key in add, which keeps two different sources from sharing a
        // value number although both instructions have no inputs.
        instruction.index = slotFor (s);
        return add (instruction, {});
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
        auto& instructions = code.code;
        const auto allConstant = std::all_of (inputs.begin(), inputs.end(),
                                              [&] (int v) { return instructions[(size_t) v].op == Op::constant; });
        // all_of is true for an empty list, so constants and sources must be ruled out by name: a
        // constant would otherwise recurse into itself, and a source would be frozen to a number.
        // The same rule is what folds "pi", a function without inputs, into a constant.
        if (instruction.op != Op::constant && instruction.op != Op::source && allConstant)
        {
            std::vector<double> x;
            for (auto v : inputs)
                x.push_back (instructions[(size_t) v].value);
            return constant (compute (instruction, x.data(), (int) x.size()));
        }

        Key key { instruction.op, (int) instruction.function, instruction.index, {}, inputs };
        // The constant is compared by its bits. That keeps 0.0 and -0.0 apart, which matters for a
        // division by them, and gives a not-a-number a place in the map's ordering, which
        // comparing it as a double would break.
        std::memcpy (&key.bits, &instruction.value, sizeof (key.bits));
        if (const auto found = known.find (key); found != known.end())
            return found->second;

        instruction.first = (int) code.operands.size();
        instruction.count = (int) inputs.size();
        code.operands.insert (code.operands.end(), inputs.begin(), inputs.end());
        // Decides the size of the buffer into which step copies a function's arguments, so it has
        // to cover the largest instruction in the code.
        code.maximumArity = std::max (code.maximumArity, instruction.count);

        instructions.push_back (instruction);
        const auto number = (int) instructions.size() - 1;
        known.emplace (std::move (key), number);
        return number;
    }

private:
    // What makes two instructions the same value: operation, function, slot, constant bits and the
    // input numbers in order. Where the operands are stored is left out, because it differs
    // between two equal instructions.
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

    Code& code;
    // Holds indices into the code, so the code may not be reordered while this map is still
    // consulted. The compiler is destroyed before removeUnused renumbers, and seal drops its
    // builder before layOut does.
    std::map<Key, int> known;
};

//==============================================================================
/** Walks a parsed expression and emits one instruction per distinct subexpression. */
class ExpressionProgram::Compiler
{
public:
    Compiler (ExpressionProgram& p, const ParamMapperSourceSet* s) : builder (p.own), sourceSet (s) {}

    /** Finds the first symbol, in reading order, that names no source. */
    bool checkSymbols (const juce::Expression& e, juce::String& error) const
    {
        const auto type = e.getType();
        if (type == juce::Expression::symbolType)
            return checkSymbol (e.getSymbolOrFunction(), error);

        // For a name such as "a.b" the check stops at the part before the dot, so an unknown "a"
        // is reported as a parameter that does not exist. When "a" does name a source, emit still
        // refuses the operator with its own message.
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
                value = builder.constant (e.evaluate());
                return true;

            case juce::Expression::symbolType:
                value = builder.source (*findSource (e.getSymbolOrFunction()));
                return true;

            case juce::Expression::functionType:
            {
                const auto name = e.getSymbolOrFunction();
                const auto n = e.getNumInputs();
                std::vector<int> inputs ((size_t) n);
                // Arguments are emitted before the function is looked up, so an error inside an
                // argument is reported ahead of an unknown function around it.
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
                value = builder.add (instruction, inputs);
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
                // An operator with a single input is taken as a negation, whatever its name.
                if (e.getNumInputs() == 1)
                {
                    int input = 0;
                    if (! emit (e.getInput (0), input, error))
                        return false;
                    value = builder.add ({ Op::negate }, { input });
                    return true;
                }

                int left = 0, right = 0;
                if (! emit (e.getInput (0), left, error) || ! emit (e.getInput (1), right, error))
                    return false;

                // The scope operator was turned away above, and what is neither +, - nor * here is
                // compiled as a division. A further two-input operator would need its own branch.
                const auto op = name == "+" ? Op::add : name == "-" ? Op::subtract : name == "*" ? Op::multiply : Op::divide;
                value = builder.add ({ op }, { left, right });
                return true;
            }

            default:
                break;
        }

        error = "Unsupported expression: " + e.toString();
        return false;
    }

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

    Builder builder;
    const ParamMapperSourceSet* sourceSet;
};

// Applies one instruction to input values passed in order, which is how Builder::add folds
// constants. Its arithmetic has to agree with step, or an expression's value would depend on
// whether its inputs were known when compiling.
double ExpressionProgram::compute (const Instruction& instruction, const double* x, int n) noexcept
{
    switch (instruction.op)
    {
        case Op::constant: return instruction.value;
        // A source has no value at compile time; folding leaves sources out, so this result does
        // not enter a program.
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

// On failure returns nothing and leaves the reason in `error`. Otherwise the program owns a
// complete list of its own even when it joins shared code, so it can be evaluated before that code
// is sealed. Shared code that is already sealed takes no more programs, and the new program then
// stays on its own list.
std::optional<ExpressionProgram> ExpressionProgram::compile (const juce::Expression& expression,
                                                             const ParamMapperSourceSet* sourceSet,
                                                             juce::String& error,
                                                             std::shared_ptr<SharedExpressionCode> shared)
{
    ExpressionProgram program;
    {
        // The block ends the compiler's life before removeUnused changes the numbers its map
        // refers to. The `||` keeps emit from running on an expression whose symbols were not
        // found.
        Compiler compiler (program, sourceSet);
        if (! compiler.checkSymbols (expression, error) || ! compiler.emit (expression, program.result, error))
            return std::nullopt;
    }

    program.removeUnused();
    program.values.resize (program.own.code.size());
    // At least one element, so that the buffer exists even when no instruction has an input.
    program.arguments.resize ((size_t) std::max (1, program.own.maximumArity));

    if (shared != nullptr && ! shared->isSealed())
    {
        // Runs after removeUnused, so folded constants do not reach the shared code. It uses
        // program.result in its final numbering.
        program.sharedResult = shared->add (program, program.sharedSlots);
        program.shared = std::move (shared);
    }
    return program;
}

// For a + 2 * 3 the compiler leaves the source (0), 2 (1), 3 (2), their product 6 (3) and the sum
// (4). The result needs 4, 3 and 0, so the kept code is the source (0), 6 (1) and the sum (2) over
// { 0, 1 }. Source slots are untouched.
void ExpressionProgram::removeUnused()
{
    // Inputs always come before their instruction, so one backward pass finds what the
    // result needs (constants folded into others are left unused).
    auto& code = own.code;
    auto& operands = own.operands;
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
        // An input of a kept instruction is itself kept and comes earlier, so its new number is
        // already known and is not -1.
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

// Computes the value of one instruction into v[i] from values already in v, so the inputs must
// have been computed first. `arguments` needs room for the code's maximumArity. Both the program's
// own evaluation and the shared code come through here.
inline void ExpressionProgram::step (const Code& c, size_t i, double* v, double* arguments) noexcept
{
    const auto& instruction = c.code[i];
    const auto* in = c.operands.data() + instruction.first;
    switch (instruction.op)
    {
        case Op::constant: v[i] = instruction.value; break;
        // The caller writes a source's value into v itself, since reading a source may fail or may
        // have happened earlier.
        case Op::source:   break;
        case Op::add:      v[i] = v[in[0]] + v[in[1]]; break;
        case Op::subtract: v[i] = v[in[0]] - v[in[1]]; break;
        case Op::multiply: v[i] = v[in[0]] * v[in[1]]; break;
        case Op::divide:   v[i] = v[in[0]] / v[in[1]]; break;
        case Op::negate:   v[i] = -v[in[0]]; break;

        case Op::function:
        {
            // The most frequent functions directly, as `apply` computes them.
            using ExpressionFunctions::Id;
            // Two arguments exactly: min and max also accept one argument or several, and those go
            // through `apply`.
            if (instruction.count == 2 && instruction.function == Id::max)
            {
                v[i] = juce::jmax (v[in[0]], v[in[1]]);
            }
            else if (instruction.count == 2 && instruction.function == Id::min)
            {
                v[i] = juce::jmin (v[in[0]], v[in[1]]);
            }
            else if (instruction.function == Id::pow)
            {
                v[i] = ExpressionFunctions::power (v[in[0]], v[in[1]]);
            }
            else
            {
                for (int k = 0; k < instruction.count; ++k)
                    arguments[k] = v[in[k]];
                v[i] = ExpressionFunctions::apply (instruction.function, arguments, instruction.count);
            }
            break;
        }
    }
}

// Uses the shared code once it is sealed, which reads this program's sources and recomputes what
// changed. Until then the program's own list is run in full, with the same operations in the same
// dependency order.
std::optional<double> ExpressionProgram::evaluate() const noexcept
{
    if (shared != nullptr && shared->isSealed())
        return shared->evaluate (sharedResult, sharedSlots);
    return evaluateAlone();
}

// Reads the result as the last SharedExpressionCode::refresh left it and does not look at the
// sources' values, so refresh must come first. Without sealed shared code there is nothing
// refreshed to read, and the program is evaluated instead.
std::optional<double> ExpressionProgram::evaluateRefreshedChecked() const noexcept
{
    if (shared == nullptr || ! shared->isSealed())
        return evaluate();
    // One flag answers for the usual case. When a source somewhere is gone, the loop below asks
    // for this program's own slots, so programs that do not read the absent source still give a
    // value.
    if (shared->allSourcesPresent)
        return shared->values[(size_t) shared->placeOf (sharedResult)];
    for (auto slot : sharedSlots)
        if (shared->code.sourceRefs[(size_t) slot].get() == nullptr)
            return std::nullopt;
    return shared->values[(size_t) shared->placeOf (sharedResult)];
}

// Computes all instructions from first to last, with no memory of the previous call. The result
// goes through buffers that belong to the program even though the method is const, so two calls on
// one program must not overlap.
std::optional<double> ExpressionProgram::evaluateAlone() const noexcept
{
    if (own.code.empty())
        return std::nullopt;

    auto* v = values.data();
    for (size_t i = 0; i < own.code.size(); ++i)
    {
        const auto& instruction = own.code[i];
        if (instruction.op == Op::source)
        {
            auto* source = own.sourceRefs[(size_t) instruction.index].get();
            if (source == nullptr)
                return std::nullopt;
            v[i] = (double) source->getValue();
        }
        else
        {
            step (own, i, v, arguments.data());
        }
    }

    return v[result];
}

//==============================================================================
SharedExpressionCode::SharedExpressionCode() : builder (std::make_unique<ExpressionProgram::Builder> (code)) {}

SharedExpressionCode::~SharedExpressionCode() = default;

// Appends what this program adds to the shared code and returns the number of its result there. A
// subexpression another program brought earlier resolves to the existing number. layOut may later
// move values, so readers pass the returned number through placeOf instead of indexing with it.
int SharedExpressionCode::add (const ExpressionProgram& program, std::vector<int>& slots)
{
    jassert (! isSealed() && builder != nullptr);
    using Op = ExpressionProgram::Op;

    // The program's instructions in its order, renumbered into this code: the same operations
    // on the same values, so each value is the program's own.
    const auto& own = program.own;
    std::vector<int> renumbered (own.code.size());
    std::vector<int> inputs;
    for (size_t i = 0; i < own.code.size(); ++i)
    {
        const auto& instruction = own.code[i];
        if (instruction.op == Op::constant)
        {
            renumbered[i] = builder->constant (instruction.value);
        }
        else if (instruction.op == Op::source)
        {
            renumbered[i] = builder->source (*own.sources[(size_t) instruction.index]);
        }
        else
        {
            inputs.clear();
            // The program's inputs precede their instruction, so their shared numbers are already
            // in `renumbered`.
            for (int k = 0; k < instruction.count; ++k)
                inputs.push_back (renumbered[(size_t) own.operands[(size_t) (instruction.first + k)]]);
            renumbered[i] = builder->add (instruction, inputs);
        }
    }

    slots.clear();
    // The sources were given slots in the loop above, so this looks them up again: `slots` lists,
    // in the program's own order, the shared slots whose sources it reads.
    for (auto* source : own.sources)
        slots.push_back (builder->slotFor (*source));
    return renumbered[(size_t) program.result];
}

// Closes the code to further programs and prepares it for incremental updates. The order matters:
// dependents feed the plans, layOut rewrites the plans and the code together, the buffers take
// their size from the code after that, and listCalls stores pointers into the finished plans. A
// second call does nothing.
void SharedExpressionCode::seal()
{
    if (isSealed())
        return;
    builder.reset();

    using Op = ExpressionProgram::Op;
    const auto size = code.code.size();
    const auto numSlots = code.sources.size();
    arguments.assign ((size_t) std::max (1, code.maximumArity), 0.0);
    slotChanged.assign (numSlots, 0);
    sourceValues.assign (numSlots, 0.0f);
    dependents.assign (numSlots, {});

    // Which sources each value depends on (inputs come before their instruction).
    std::vector<std::vector<bool>> dependsOn (numSlots, std::vector<bool> (size, false));
    // With sources a (0) and b (1), a + b (2), a constant 2 (3) and b * 2 (4), the lists become {
    // 0, 2 } for a and { 1, 2, 4 } for b. The source's own instruction is in its list, and the
    // numbers ascend because i does.
    for (size_t i = 0; i < size; ++i)
    {
        const auto& instruction = code.code[i];
        for (size_t s = 0; s < numSlots; ++s)
        {
            auto depends = instruction.op == Op::source && instruction.index == (int) s;
            for (int k = 0; k < instruction.count && ! depends; ++k)
                depends = dependsOn[s][(size_t) code.operands[(size_t) (instruction.first + k)]];
            dependsOn[s][i] = depends;
            if (depends)
                dependents[s].push_back ((int) i);
        }
    }

    plans.clear();
    for (const auto& list : dependents)
        plans.push_back (makePlan (list));
    layOut();
    // Sized after layOut, which can lengthen the code with unused places. The two extra elements
    // lie past the last instruction, where lanes with fewer than four entries read and write.
    values.assign (code.code.size() + 2, 0.0); // and the lanes' spare input and output
    values[(size_t) spareInput()] = 0.5;       // a square root's plain case, and no whole power of 10
    dirty.assign (code.code.size(), 0);
    for (auto& plan : plans)
        listCalls (plan);

    // A source that is already gone keeps the value 0 from above, so the values that depend on it
    // still get defined numbers; the check for its presence is made when a result is asked for.
    for (size_t s = 0; s < numSlots; ++s)
        if (auto* source = code.sourceRefs[s].get())
            sourceValues[s] = source->getValue();

    // One full pass gives each value a state that matches sourceValues. Later updates recompute
    // just the dependents of changed sources and rely on the rest being right.
    for (size_t i = 0; i < code.code.size(); ++i)
    {
        const auto& instruction = code.code[i];
        if (instruction.op == Op::source)
            values[i] = (double) sourceValues[(size_t) instruction.index];
        else
            ExpressionProgram::step (code, i, values.data(), arguments.data());
    }

    // Stored last and with release order, so a thread that reads the flag as set with acquire
    // order also sees the tables written above.
    sealed.store (true, std::memory_order_release);
}

// Afterwards `places` maps a value's old number to its new one, and the code, operands, dependents
// and plans all use the new places. When no plan has lanes, the mapping stays the identity and
// nothing moves.
void SharedExpressionCode::layOut()
{
    // The plan with the most lanes (the source that moves the most values) gets each of its
    // lanes' results in four consecutive places (an empty lane's in a place nothing reads), in
    // the order it computes them, after every value it does not compute. Each value still comes
    // after the values it reads, so the code keeps its order of computation.
    const auto size = code.code.size();
    places.resize (size);
    std::iota (places.begin(), places.end(), 0);
    const Plan* laidOut = nullptr;
    // The comparison is strict, so among plans with equally many lanes the first one is laid out.
    // The layout can suit one plan; the others keep their own order of work and are merely pointed
    // at the new places.
    for (const auto& plan : plans)
        if (! plan.lanes.empty() && (laidOut == nullptr || plan.lanes.size() > laidOut->lanes.size()))
            laidOut = &plan;
    if (laidOut == nullptr)
        return;

    std::vector<uint8_t> computed (size, 0);
    for (const auto& entry : laidOut->entries)
        computed[(size_t) entry.target] = 1;
    std::vector<int> order; // the value at each place (-1: unused)
    // These values can go first because none of them reads a value the plan computes: whatever
    // reads a dependent of a source is a dependent too.
    for (size_t i = 0; i < size; ++i)
        if (computed[i] == 0)
            order.push_back ((int) i);
    std::vector<int> firstPlaces; // of the laid out plan's lanes
    for (const auto& group : laidOut->groups)
    {
        if (group.lanesRunner == nullptr)
        {
            for (auto j = group.begin; j < group.end; ++j)
                order.push_back (laidOut->entries[(size_t) j].target);
            continue;
        }
        for (auto l = group.firstLanes; l < group.endLanes; ++l)
        {
            // Lanes start at a multiple of four. If five values and the source's entry occupy
            // places 0 to 5, the first lanes start at 8, and 6 and 7 stay unused.
            while (order.size() % 4 != 0)
                order.push_back (-1);
            firstPlaces.push_back ((int) order.size());
            // An empty lane keeps its place in the four, so the lanes' targets remain consecutive
            // even when fewer than four values are computed.
            for (const auto target : laidOut->lanes[(size_t) l].target)
                order.push_back (target == spareOutput() ? -1 : target);
        }
    }

    // The code in its new order (unused places hold a constant), reading values at their places.
    const auto oldSpareInput = spareInput(), oldSpareOutput = spareOutput();
    for (size_t p = 0; p < order.size(); ++p)
        if (order[p] >= 0)
            places[(size_t) order[p]] = (int) p;
    std::vector<ExpressionProgram::Instruction> reordered;
    for (const auto value : order)
        reordered.push_back (value >= 0 ? code.code[(size_t) value] : ExpressionProgram::Instruction { ExpressionProgram::Op::constant, 0.5 });
    code.code = std::move (reordered);
    // Operands are rewritten where they stand. An instruction carries its `first` along to its new
    // place, so the operand list itself needs no reordering.
    for (auto& operand : code.operands)
        operand = places[(size_t) operand];
    for (auto& list : dependents)
    {
        for (auto& i : list)
            i = places[(size_t) i];
        // Moving the values broke the ascending order, and update takes the front of a list as its
        // lowest place.
        std::sort (list.begin(), list.end());
    }

    // A spare number has no entry in `places`, so it must be recognised before the lookup.
    const auto moved = [&] (int value, int spare, int newSpare) { return value == spare ? newSpare : places[(size_t) value]; };
    for (auto& plan : plans)
    {
        for (const auto& group : plan.groups)
        {
            for (auto j = group.begin; j < group.end; ++j)
            {
                auto& entry = plan.entries[(size_t) j];
                entry.target = places[(size_t) entry.target];
                // For a source the entry's `a` is a slot, not a place, and must not be translated.
                // Entries of the other kind are run through step, which finds its inputs in the
                // operands already rewritten above.
                if (group.kind != Kind::source && group.kind != Kind::other)
                {
                    entry.a = places[(size_t) entry.a];
                    entry.b = places[(size_t) entry.b];
                }
            }
        }
        for (size_t l = 0; l < plan.lanes.size(); ++l)
        {
            auto& lanes = plan.lanes[l];
            for (int lane = 0; lane < 4; ++lane)
            {
                // In the laid out plan an empty lane writes to the unused place in its four
                // instead of the spare output, which completes the run. firstPlaces was filled in
                // the order the groups list their lanes, so the same l fits both.
                lanes.target[lane] = &plan == laidOut ? firstPlaces[l] + lane : moved (lanes.target[lane], oldSpareOutput, spareOutput());
                lanes.a[lane] = moved (lanes.a[lane], oldSpareInput, spareInput());
                lanes.b[lane] = moved (lanes.b[lane], oldSpareInput, spareInput());
            }

            // Where a lanes' values lie in a run or in one place, they move without gathers.
            const auto form = [] (const int32_t* places, int run, int same)
            {
                auto isRun = true, isSame = true;
                for (int lane = 1; lane < 4; ++lane)
                {
                    isRun = isRun && places[lane] == places[0] + lane;
                    isSame = isSame && places[lane] == places[0];
                }
                return isRun ? run : (isSame ? same : 0);
            };
            // Targets 8, 9, 10, 11 are a run and go out in one store; an input at 3, 3, 3, 3 is
            // one place and is broadcast; an input at 5, 7, 6, 9 is neither and is loaded in four
            // parts.
            lanes.form = form (lanes.target, LaneForm::targetsInRun, 0) | form (lanes.a, LaneForm::aInRun, LaneForm::aInOnePlace)
                         | form (lanes.b, LaneForm::bInRun, LaneForm::bInOnePlace);
        }
    }
}

// Sorts an instruction into the kind whose runner computes it. What has no runner of its own, such
// as sin or a max of three values, becomes `other` and goes through step.
SharedExpressionCode::Kind SharedExpressionCode::kindOf (const ExpressionProgram::Instruction& instruction) const noexcept
{
    using Op = ExpressionProgram::Op;
    using ExpressionFunctions::Id;
    switch (instruction.op)
    {
        case Op::source:   return Kind::source;
        case Op::add:      return Kind::add;
        case Op::subtract: return Kind::subtract;
        case Op::multiply: return Kind::multiply;
        case Op::divide:   return Kind::divide;
        case Op::negate:   return Kind::negate;
        case Op::function:
            if (instruction.count == 2 && instruction.function == Id::max)
                return Kind::maximum;
            if (instruction.count == 2 && instruction.function == Id::min)
                return Kind::minimum;
            if (instruction.function == Id::pow)
            {
                // power's cases decided when compiling where the base or exponent is constant
                // (both constant would be a constant itself).
                const auto& base = code.code[(size_t) code.operands[(size_t) instruction.first]];
                const auto& exponent = code.code[(size_t) code.operands[(size_t) instruction.first + 1]];
                // The same order of tests as in ExpressionFunctions::power: 10 to the 0.5 must
                // count as a power of ten, not as a square root, to give the value the unplanned
                // evaluation gives.
                if (base.op == Op::constant && base.value == 10.0)
                    return Kind::powerOfTen;
                if (base.op == Op::constant && base.value == 2.0)
                    return Kind::powerOfTwo;
                if (exponent.op == Op::constant && exponent.value == 0.5)
                    return Kind::squareRoot;
                return Kind::power;
            }
            if (instruction.function == Id::log)
                return Kind::logarithm;
            if (instruction.function == Id::cos)
                return Kind::cosine;
            return Kind::other;
        case Op::constant:
        default:           return Kind::other;
    }
}

SharedExpressionCode::Plan SharedExpressionCode::makePlan (const std::vector<int>& instructions) const
{
    // Each value after everything of the plan it reads (other inputs keep their values), in as
    // few groups of one kind as a greedy choice finds: the kind with the most values ready runs
    // next, together with the values of that kind its own results make ready. Every value is
    // computed from the same inputs with the same operation, whatever the order.
    const auto n = instructions.size();
    // From a value's number to its position in this plan. Inputs not found here do not depend on
    // the source and need no waiting.
    std::map<int, size_t> itemOf;
    for (size_t j = 0; j < n; ++j)
        itemOf[instructions[j]] = j;

    std::vector<Kind> kinds (n);
    std::vector<int> waitingFor (n, 0);
    std::vector<std::vector<size_t>> readers (n);
    for (size_t j = 0; j < n; ++j)
    {
        const auto& instruction = code.code[(size_t) instructions[j]];
        kinds[j] = kindOf (instruction);
        if (instruction.op == ExpressionProgram::Op::source)
            continue;
        for (int k = 0; k < instruction.count; ++k)
        {
            if (const auto found = itemOf.find (code.operands[(size_t) (instruction.first + k)]); found != itemOf.end())
            {
                // An instruction that reads one value twice, such as x * x, is listed twice among
                // its readers and waits for two; the loop that releases readers counts both down
                // again.
                readers[found->second].push_back (j);
                ++waitingFor[j];
            }
        }
    }

    // How long, roughly, the values after each one wait on it (processor cycles): the longest
    // chain of its readers, each with its operation's latency and a trip through memory.
    const auto latency = [] (Kind kind)
    {
        switch (kind)
        {
            case Kind::divide:     return 14;
            case Kind::squareRoot: return 20;
            case Kind::powerOfTen:
            case Kind::powerOfTwo:
            case Kind::logarithm:
            case Kind::cosine:     return 60;
            case Kind::power:
            case Kind::other:      return 90;
            default:               return 4;
        }
    };
    std::vector<int> height (n, 0);
    // Readers come later in the list, so going backwards finds their heights ready. A division
    // nothing reads has 14 + 8 = 22, and an addition read by it has 4 + 8 + 22 = 34.
    for (auto j = n; j-- > 0;)
    {
        auto longest = 0;
        for (auto reader : readers[j])
            longest = std::max (longest, height[reader]);
        height[j] = latency (kinds[j]) + 8 + longest;
    }

    constexpr auto numKinds = (size_t) Kind::other + 1;
    std::vector<std::set<size_t>> ready (numKinds); // per kind, in the order of the instructions
    for (size_t j = 0; j < n; ++j)
        if (waitingFor[j] == 0)
            ready[(size_t) kinds[j]].insert (j);
    // An empty kind gives -1, below the height of a ready value, so it can't be chosen while
    // another kind has something to run.
    const auto highest = [&] (size_t k)
    {
        auto h = -1;
        for (auto j : ready[k])
            h = std::max (h, height[j]);
        return h;
    };

    Plan plan;
    for (size_t scheduled = 0; scheduled < n;)
    {
        // The kind whose ready values head the longest chain runs next (more ready values decide
        // between equal ones), so that what the most waits on starts first.
        size_t kind = 0;
        for (size_t k = 1; k < numKinds; ++k)
        {
            const auto hk = highest (k), hKind = highest (kind);
            if (hk > hKind || (hk == hKind && ready[k].size() > ready[kind].size()))
                kind = k;
        }
        jassert (! ready[kind].empty());

        plan.groups.push_back ({ (Kind) kind, runnerFor ((Kind) kind), (int) plan.entries.size(), (int) plan.entries.size() });
        // Results may make more values of the same kind ready, and these join the group while it
        // is being emptied. An entry can thus read an earlier one of its own group, which is why
        // runGroup goes strictly in order and packLanes looks at depths.
        while (! ready[kind].empty())
        {
            const auto j = *ready[kind].begin();
            ready[kind].erase (ready[kind].begin());
            ++scheduled;

            const auto& instruction = code.code[(size_t) instructions[j]];
            // For a source, `a` starts as its slot; for the kinds below it is replaced by the
            // place of the first input.
            Entry entry { instructions[j], instruction.index, 0 };
            if (kinds[j] != Kind::source && kinds[j] != Kind::other)
            {
                entry.a = code.operands[(size_t) instruction.first];
                entry.b = instruction.count > 1 ? code.operands[(size_t) instruction.first + 1] : 0;
                // The base is the constant that decided the kind, so the runner needs just the
                // exponent and finds it as its single input.
                if (kinds[j] == Kind::powerOfTen || kinds[j] == Kind::powerOfTwo)
                    entry.a = entry.b; // the exponent
            }
            plan.entries.push_back (entry);

            for (auto reader : readers[j])
                if (--waitingFor[reader] == 0)
                    ready[(size_t) kinds[reader]].insert (reader);
        }
        plan.groups.back().end = (int) plan.entries.size();
    }
    // Done once the entries are final, since lanes are built from the groups' entry ranges.
    packLanes (plan);
    return plan;
}

// For the kinds named here an entry's `b` carries no input and must not be looked at. A new
// one-input kind with lanes has to be added here, or packLanes and listCalls would treat that `b`
// as a value it reads.
bool SharedExpressionCode::takesTwoInputs (Kind kind) noexcept
{
    return kind != Kind::negate && kind != Kind::squareRoot && kind != Kind::powerOfTen && kind != Kind::logarithm && kind != Kind::cosine;
}

void SharedExpressionCode::packLanes (Plan& plan) const
{
    // A group's entries by their depth within the group (an entry after those of the group it
    // reads), four of one depth in each lanes, so no lane reads what another lane of its lanes
    // writes. A group takes its lanes where they save work over its entries one by one.
    for (auto& group : plan.groups)
    {
        // Asked with form 0 merely to learn whether the kind has lanes at all; the real forms are
        // not known until layOut has run, and listCalls then looks up the runner for them.
        const auto runner = lanesRunnerFor (group.kind, 0);
        if (runner == nullptr)
            continue;

        const auto binary = takesTwoInputs (group.kind);
        std::map<int, int> depthOf; // by target, within the group
        std::vector<std::pair<int, int>> order; // (depth, entry)
        for (auto j = group.begin; j < group.end; ++j)
        {
            const auto& entry = plan.entries[(size_t) j];
            auto depth = 0;
            // The -1 stands for no second input. An entry's unused `b` is 0, which could otherwise
            // match a target numbered 0 and give a false depth.
            for (const auto input : { entry.a, binary ? entry.b : -1 })
                if (const auto found = depthOf.find (input); input >= 0 && found != depthOf.end())
                    depth = std::max (depth, found->second + 1);
            depthOf[entry.target] = depth;
            order.emplace_back (depth, j);
        }
        // Sorting by depth puts entries that can run together side by side, and a stable sort
        // keeps the plan's order among them. For x = a + 1, y = x + b, z = a + c the depths are 0,
        // 1, 0 and the order becomes x, z, y.
        std::stable_sort (order.begin(), order.end(), [] (const auto& x, const auto& y) { return x.first < y.first; });

        std::vector<Lanes> packed;
        for (size_t k = 0; k < order.size();)
        {
            Lanes lanes {};
            // Lanes that get no entry compute on the spare input and write to the spare output, so
            // the full four can run without a mask.
            for (int lane = 0; lane < 4; ++lane)
            {
                lanes.target[lane] = spareOutput();
                lanes.a[lane] = lanes.b[lane] = spareInput();
            }
            // order[k - lane] is the first entry of these lanes, so filling stops at four entries
            // or where the depth changes.
            for (int lane = 0; lane < 4 && k < order.size() && order[k].first == order[k - (size_t) lane].first; ++lane, ++k)
            {
                const auto& entry = plan.entries[(size_t) order[k].second];
                lanes.target[lane] = entry.target;
                lanes.a[lane] = entry.a;
                if (binary)
                    lanes.b[lane] = entry.b;
            }
            packed.push_back (lanes);
        }

        // About 9 instructions an entry one by one (28 for square roots; with their function, 70
        // for powers of 10, 62 for logarithms, 100 for cosines), about 22 for four lanes (100 with
        // four exponentials, logarithms or cosines).
        const auto transcendental = group.kind == Kind::powerOfTen || group.kind == Kind::logarithm || group.kind == Kind::cosine;
        const auto perEntry = group.kind == Kind::squareRoot ? 28u
                            : group.kind == Kind::powerOfTen ? 70u
                            : group.kind == Kind::logarithm  ? 62u
                            : group.kind == Kind::cosine     ? 100u
                                                             : 9u;
        // Three independent additions cost 27 against 22 for one lanes and are packed; two cost 18
        // and are not. A single square root is packed at 28 against 22, while powers of ten need
        // two entries, 140 against 100.
        const auto oneByOne = (size_t) (group.end - group.begin) * perEntry;
        if (oneByOne <= packed.size() * (transcendental ? 100u : 22u))
            continue;
        group.lanesRunner = runner;
        // The group remembers its lanes as a range in the plan's common list, appended in group
        // order; layOut and listCalls both count on that order.
        group.firstLanes = (int) plan.lanes.size();
        plan.lanes.insert (plan.lanes.end(), packed.begin(), packed.end());
        group.endLanes = (int) plan.lanes.size();
    }
}

// Runs the entries from `first` up to `last` one by one, in order, since a later entry may read an
// earlier one's result. The kind is a template argument, so the loop holds the code of a single
// operation, computed as step would compute it.
template <SharedExpressionCode::Kind kind>
void SharedExpressionCode::runGroup (SharedExpressionCode& code, const void* first, const void* last) noexcept
{
    auto* e = static_cast<const Entry*> (first);
    const auto* const end = static_cast<const Entry*> (last);
    auto* v = code.values.data();
    for (; e != end; ++e)
    {
        const auto x = v[e->a];
        if constexpr (kind == Kind::source)
            v[e->target] = (double) code.sourceValues[(size_t) e->a];
        else if constexpr (kind == Kind::add)
            v[e->target] = x + v[e->b];
        else if constexpr (kind == Kind::subtract)
            v[e->target] = x - v[e->b];
        else if constexpr (kind == Kind::multiply)
            v[e->target] = x * v[e->b];
        else if constexpr (kind == Kind::divide)
            v[e->target] = x / v[e->b];
        else if constexpr (kind == Kind::negate)
            v[e->target] = -x;
        else if constexpr (kind == Kind::maximum)
            v[e->target] = juce::jmax (x, v[e->b]);
        else if constexpr (kind == Kind::minimum)
            v[e->target] = juce::jmin (x, v[e->b]);
        else if constexpr (kind == Kind::power)
            v[e->target] = ExpressionFunctions::power (x, v[e->b]);
        else if constexpr (kind == Kind::powerOfTen)
            v[e->target] = ExpressionFunctions::powerOfTen (x);
        else if constexpr (kind == Kind::powerOfTwo)
            v[e->target] = std::exp2 (x);
        else if constexpr (kind == Kind::squareRoot)
            v[e->target] = ExpressionFunctions::squareRoot (x);
        else if constexpr (kind == Kind::logarithm)
            v[e->target] = std::log (x);
        else if constexpr (kind == Kind::cosine)
            v[e->target] = std::cos (x);
        else
            ExpressionProgram::step (code.code, (size_t) e->target, v, code.arguments.data());
    }
}

// Every kind gets a runner, with step behind `other`, so a plan can run entirely one by one
// whatever its lanes are.
SharedExpressionCode::GroupRunner SharedExpressionCode::runnerFor (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::source:     return &runGroup<Kind::source>;
        case Kind::add:        return &runGroup<Kind::add>;
        case Kind::subtract:   return &runGroup<Kind::subtract>;
        case Kind::multiply:   return &runGroup<Kind::multiply>;
        case Kind::divide:     return &runGroup<Kind::divide>;
        case Kind::negate:     return &runGroup<Kind::negate>;
        case Kind::maximum:    return &runGroup<Kind::maximum>;
        case Kind::minimum:    return &runGroup<Kind::minimum>;
        case Kind::power:      return &runGroup<Kind::power>;
        case Kind::powerOfTen: return &runGroup<Kind::powerOfTen>;
        case Kind::powerOfTwo: return &runGroup<Kind::powerOfTwo>;
        case Kind::squareRoot: return &runGroup<Kind::squareRoot>;
        case Kind::logarithm:  return &runGroup<Kind::logarithm>;
        case Kind::cosine:     return &runGroup<Kind::cosine>;
        case Kind::other:
        default:               return &runGroup<Kind::other>;
    }
}

#if HALVANE_EXPRESSION_LANES
namespace
{
    /** Writes the four values of `r` to v[target[0…3]]. */
    __attribute__ ((target ("avx2"), always_inline)) inline void scatterLanes (double* v, const int32_t* target, __m256d r) noexcept
    {
        const auto low = _mm256_castpd256_pd128 (r), high = _mm256_extractf128_pd (r, 1);
        _mm_storel_pd (v + target[0], low);
        _mm_storeh_pd (v + target[1], low);
        _mm_storel_pd (v + target[2], high);
        _mm_storeh_pd (v + target[3], high);
    }

    /** v[index[0…3]] (four loads: fewer cycles than a gather instruction, and each may take its
        value straight from the store that just wrote it). */
    __attribute__ ((target ("avx2"), always_inline)) inline __m256d gatherLanes (const double* v, const int32_t* index) noexcept
    {
        return wide_math::detail::loadFour (v, index[0], index[1], index[2], index[3]);
    }

    /** Writes the four values of `r` to v[target[0…3]], at once where `form` has them in a run. */
    __attribute__ ((target ("avx2"), always_inline)) inline void storeLanes (double* v, const int32_t* target, int form, __m256d r) noexcept
    {
        if ((form & LaneForm::targetsInRun) != 0)
            _mm256_storeu_pd (v + target[0], r);
        else
            scatterLanes (v, target, r);
    }

    /** v[index[0…3]], loaded at once where `form` has `run` (four consecutive places) or
        `onePlace` (one place four times). */
    __attribute__ ((target ("avx2"), always_inline)) inline __m256d loadLanes (const double* v, const int32_t* index, int form, int run,
                                                                                int onePlace) noexcept
    {
        if ((form & run) != 0)
            return _mm256_loadu_pd (v + index[0]);
        if ((form & onePlace) != 0)
            return _mm256_broadcast_sd (v + index[0]);
        return gatherLanes (v, index);
    }
} // namespace

namespace
{
    /** The operations computed four lanes at a time. */
    enum class LaneOp { add, subtract, multiply, divide, negate, maximum, minimum, squareRoot, powerOfTen, logarithm, cosine };

/** Computes lanes of `kind` from their inputs x and y (y only for two inputs) into v[target[0…3]]
    and returns the four results. */
template <LaneOp kind>
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256d computeLanes (double* v, const int32_t* target, const int32_t* a, int32_t form,
                                                                                  __m256d x, __m256d y) noexcept
{
    // The same operation as the entry's one by one (jmax (x, y) is x < y ? y : x, which
    // maxpd (y, x) gives for every pair, not-a-number and signed zeros included; jmin alike).
    using Kind = LaneOp;
    auto r = x;
    if constexpr (kind == Kind::negate)
    {
        r = _mm256_xor_pd (x, _mm256_set1_pd (-0.0));
    }
    else if constexpr (kind == Kind::powerOfTen)
    {
        // powerOfTen's own test: whole exponents up to 22 take pow (10, y), the others
        // exp (y ln 10), the product four at a time (lanes left empty, reading 0.5, write nothing).
        constexpr double ln10 = 2.302585092994045684;
        // Clearing the sign bit gives the absolute value, so whole exponents from -22 to 22
        // qualify. Both comparisons are false for a not-a-number, which then goes to the
        // exponential.
        const auto whole = _mm256_and_pd (_mm256_cmp_pd (_mm256_andnot_pd (_mm256_set1_pd (-0.0), x), _mm256_set1_pd (22.0), _CMP_LE_OQ),
                                          _mm256_cmp_pd (_mm256_round_pd (x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), x, _CMP_EQ_OQ));
        // One whole exponent sends all four lanes through the single function. With 0.5, 1.2, 3
        // and -0.05, the 3 decides. An empty lane reads 0.5 and so does not force this path.
        if (_mm256_movemask_pd (whole) != 0)
        {
            for (int lane = 0; lane < 4; ++lane)
                v[target[lane]] = ExpressionFunctions::powerOfTen (v[a[lane]]);
            // The results were stored singly, so they are loaded back for a chain that hands them
            // to its next step. The 0 says that targets have no one-place form.
            return loadLanes (v, target, form, LaneForm::targetsInRun, 0);
        }
        r = wide_math::exp4 (_mm256_mul_pd (x, _mm256_set1_pd (ln10)));
    }
    else if constexpr (kind == Kind::logarithm)
    {
        r = wide_math::log4 (x);
    }
    else if constexpr (kind == Kind::cosine)
    {
        r = wide_math::cos4 (x);
    }
    else if constexpr (kind == Kind::squareRoot)
    {
        // squareRoot's own test: above 0 and neither 10 nor 2 (otherwise power's forms).
        const auto plain = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_GT_OQ),
                                          _mm256_and_pd (_mm256_cmp_pd (x, _mm256_set1_pd (10.0), _CMP_NEQ_UQ),
                                                         _mm256_cmp_pd (x, _mm256_set1_pd (2.0), _CMP_NEQ_UQ)));
        // All four must be plain (15 is four set bits). With 4, 9, 2 and 0.5, the 2 sends the four
        // through squareRoot singly; a zero, a negative value or a not-a-number does the same.
        if (_mm256_movemask_pd (plain) != 15)
        {
            for (int lane = 0; lane < 4; ++lane)
                v[target[lane]] = ExpressionFunctions::squareRoot (v[a[lane]]);
            return loadLanes (v, target, form, LaneForm::targetsInRun, 0);
        }
        r = _mm256_sqrt_pd (x);
    }
    else if constexpr (kind == Kind::add)
        r = _mm256_add_pd (x, y);
    else if constexpr (kind == Kind::subtract)
        r = _mm256_sub_pd (x, y);
    else if constexpr (kind == Kind::multiply)
        r = _mm256_mul_pd (x, y);
    else if constexpr (kind == Kind::divide)
        r = _mm256_div_pd (x, y);
    else if constexpr (kind == Kind::maximum)
        r = _mm256_max_pd (y, x);
    else if constexpr (kind == Kind::minimum)
        r = _mm256_min_pd (y, x);
    storeLanes (v, target, form, r);
    return r;
}

// Must name the same operations as SharedExpressionCode::takesTwoInputs leaves out among those
// with lanes; for these runLanes passes x twice and loads no second input.
constexpr bool isUnary (LaneOp kind)
{
    return kind == LaneOp::negate || kind == LaneOp::squareRoot || kind == LaneOp::powerOfTen || kind == LaneOp::logarithm
           || kind == LaneOp::cosine;
}

/** Computes lanes of `kind` into v[target[0…3]] and returns the results; `chained` tells which
    input is `previous` instead of its places (0: none, 1: a, 2: b). */
template <LaneOp kind, int chained = 0>
__attribute__ ((target ("avx2,fma"), always_inline)) inline __m256d runLanes (double* v, const int32_t* target, const int32_t* a, const int32_t* b,
                                                                              int32_t form, __m256d previous) noexcept
{
    // `chained` is a template argument, so the choice between register and memory is made when
    // compiling. A chained step saves the load but still stores its results, which later readers
    // and the fallbacks in computeLanes take from memory.
    const auto x = chained == 1 ? previous : loadLanes (v, a, form, LaneForm::aInRun, LaneForm::aInOnePlace);
    if constexpr (isUnary (kind))
        return computeLanes<kind> (v, target, a, form, x, x);
    else
        return computeLanes<kind> (v, target, a, form, x, chained == 2 ? previous : loadLanes (v, b, form, LaneForm::bInRun, LaneForm::bInOnePlace));
}

} // namespace

// Runs a stretch of lanes of one operation and one form. The zero vector fills the place of
// `previous`, which is not read without a chained input. Lanes go in order, because deeper ones
// read what earlier ones stored.
template <int op, int form>
__attribute__ ((target ("avx2,fma"))) void SharedExpressionCode::runLanesGroup (SharedExpressionCode& code, const void* first, const void* last) noexcept
{
    // (`form` a constant: the loads and stores of its forms only.)
    auto* l = static_cast<const Lanes*> (first);
    const auto* const end = static_cast<const Lanes*> (last);
    auto* v = code.values.data();
    for (; l != end; ++l)
        runLanes<(LaneOp) op> (v, l->target, l->a, l->b, form, _mm256_setzero_pd());
}

// Expects at least one step, since the first is read before the loop; closeChain makes no call for
// a chain without steps. Every step covers numLanes lanes, and register rk carries the results of
// lanes k from one step to the next.
template <int numLanes>
__attribute__ ((target ("avx2,fma"))) void SharedExpressionCode::runChain (SharedExpressionCode& code, const void* first, const void* last) noexcept
{
    // Step by step as the groups run, each lanes storing its results before the next lanes
    // reads; the chained input comes from the register the step before left it in (the first
    // step's from its places). Each case has its forms fixed, so no branch depends on a step.
    auto* s = static_cast<const ChainStep*> (first);
    const auto* const end = static_cast<const ChainStep*> (last);
    auto* v = code.values.data();
    // (One variable a lanes, so that they stay in registers.)
    const auto* in = s->lanes;
    // The chained input was linked as a run, so its first place is enough for one load of four
    // values. Which input it is can change from step to step, and this reads it for the first step
    // alone.
    const auto inputOf = [chained = s->chained] (const Lanes& l) { return chained == 1 ? l.a[0] : l.b[0]; };
    auto r0 = _mm256_loadu_pd (v + inputOf (in[0])), r1 = r0, r2 = r0, r3 = r0;
    if constexpr (numLanes > 1)
        r1 = _mm256_loadu_pd (v + inputOf (in[1]));
    if constexpr (numLanes > 2)
        r2 = _mm256_loadu_pd (v + inputOf (in[2]));
    if constexpr (numLanes > 3)
        r3 = _mm256_loadu_pd (v + inputOf (in[3]));
    for (; s != end; ++s)
    {
        const auto* l = s->lanes;
        switch (s->code)
        {
           // Handles lanes k of a step, or nothing when the chain is narrower. The register is
           // both the chained input and the place of the new result.
           #define HALVANE_CHAIN_LANES(op, chained, form, k, r) \
            if constexpr (numLanes > k) \
                r = runLanes<LaneOp::op, chained> (v, l[k].target, l[k].a, l[k].b, form, r);
           // One case of the switch: operation, chained input, form of the other input and of the
           // targets are constants here, so the lanes run without looking at their forms. The
           // lanes run in order 0 to 3, each stored before the next loads.
           #define HALVANE_CHAIN_CASE(op, chained, other, t) \
            case LaneForm::chainCase ((int) LaneOp::op, chained, other, t): \
                HALVANE_CHAIN_LANES (op, chained, LaneForm::ofChainCase (chained, other, t), 0, r0) \
                HALVANE_CHAIN_LANES (op, chained, LaneForm::ofChainCase (chained, other, t), 1, r1) \
                HALVANE_CHAIN_LANES (op, chained, LaneForm::ofChainCase (chained, other, t), 2, r2) \
                HALVANE_CHAIN_LANES (op, chained, LaneForm::ofChainCase (chained, other, t), 3, r3) \
                break;
           #define HALVANE_CHAIN_TARGETS(op, chained, other) HALVANE_CHAIN_CASE (op, chained, other, 0) HALVANE_CHAIN_CASE (op, chained, other, 1)
           #define HALVANE_CHAIN_OTHER(op, chained) \
            HALVANE_CHAIN_TARGETS (op, chained, 0) HALVANE_CHAIN_TARGETS (op, chained, 1) HALVANE_CHAIN_TARGETS (op, chained, 2)
           #define HALVANE_CHAIN_BINARY(op) HALVANE_CHAIN_OTHER (op, 1) HALVANE_CHAIN_OTHER (op, 2)
            // Two-input operations take 2 * 3 * 2 = 12 cases. One-input operations exist just with
            // chained 1 and other 0, which is why listCalls sets `other` to 0 for them.
            HALVANE_CHAIN_BINARY (add)
            HALVANE_CHAIN_BINARY (subtract)
            HALVANE_CHAIN_BINARY (multiply)
            HALVANE_CHAIN_BINARY (divide)
            HALVANE_CHAIN_BINARY (maximum)
            HALVANE_CHAIN_BINARY (minimum)
            HALVANE_CHAIN_TARGETS (negate, 1, 0)
            HALVANE_CHAIN_TARGETS (squareRoot, 1, 0)
            HALVANE_CHAIN_TARGETS (powerOfTen, 1, 0)
            HALVANE_CHAIN_TARGETS (logarithm, 1, 0)
            HALVANE_CHAIN_TARGETS (cosine, 1, 0)
           #undef HALVANE_CHAIN_BINARY
           #undef HALVANE_CHAIN_OTHER
           #undef HALVANE_CHAIN_TARGETS
           #undef HALVANE_CHAIN_CASE
           #undef HALVANE_CHAIN_LANES
            default:
                break;
        }
    }
}

// A table of one compiled runner per form, for one operation. Entry i is built from ofIndex (i)
// and found again through indexOf, so its length and order follow LaneForm::numForms and those two
// functions.
template <int op>
SharedExpressionCode::GroupRunner SharedExpressionCode::lanesRunnerOf (int form) noexcept
{
   #define HALVANE_LANES_RUNNER(i) &runLanesGroup<op, LaneForm::ofIndex (i)>
    static constexpr GroupRunner runners[LaneForm::numForms] = {
        HALVANE_LANES_RUNNER (0),  HALVANE_LANES_RUNNER (1),  HALVANE_LANES_RUNNER (2),  HALVANE_LANES_RUNNER (3),
        HALVANE_LANES_RUNNER (4),  HALVANE_LANES_RUNNER (5),  HALVANE_LANES_RUNNER (6),  HALVANE_LANES_RUNNER (7),
        HALVANE_LANES_RUNNER (8),  HALVANE_LANES_RUNNER (9),  HALVANE_LANES_RUNNER (10), HALVANE_LANES_RUNNER (11),
        HALVANE_LANES_RUNNER (12), HALVANE_LANES_RUNNER (13), HALVANE_LANES_RUNNER (14), HALVANE_LANES_RUNNER (15),
        HALVANE_LANES_RUNNER (16), HALVANE_LANES_RUNNER (17),
    };
   #undef HALVANE_LANES_RUNNER
    return runners[LaneForm::indexOf (form)];
}
#endif

// Translates a kind into the operation number chainCase works with, or -1 where the kind has no
// lanes. listCalls asks it just for groups that have a lanes runner, so the case number there is
// not built from -1.
int SharedExpressionCode::laneOpOf (Kind kind) noexcept
{
   #if HALVANE_EXPRESSION_LANES
    switch (kind)
    {
        case Kind::add:        return (int) LaneOp::add;
        case Kind::subtract:   return (int) LaneOp::subtract;
        case Kind::multiply:   return (int) LaneOp::multiply;
        case Kind::divide:     return (int) LaneOp::divide;
        case Kind::negate:     return (int) LaneOp::negate;
        case Kind::maximum:    return (int) LaneOp::maximum;
        case Kind::minimum:    return (int) LaneOp::minimum;
        case Kind::squareRoot: return (int) LaneOp::squareRoot;
        case Kind::powerOfTen: return (int) LaneOp::powerOfTen;
        case Kind::logarithm:  return (int) LaneOp::logarithm;
        case Kind::cosine:     return (int) LaneOp::cosine;
        default:               break;
    }
   #else
    juce::ignoreUnused (kind);
   #endif
    return -1;
}

SharedExpressionCode::GroupRunner SharedExpressionCode::lanesRunnerFor (Kind kind, int form) noexcept
{
   #if HALVANE_EXPRESSION_LANES
    // Lanes with one input have all four `b` at the spare input, which layOut reads as one place.
    // Clearing these bits leads them to one runner whatever that unused input looks like.
    if (! takesTwoInputs (kind))
        form &= ~(LaneForm::bInRun | LaneForm::bInOnePlace);
    switch (kind)
    {
        case Kind::add:        return lanesRunnerOf<(int) LaneOp::add> (form);
        case Kind::subtract:   return lanesRunnerOf<(int) LaneOp::subtract> (form);
        case Kind::multiply:   return lanesRunnerOf<(int) LaneOp::multiply> (form);
        case Kind::divide:     return lanesRunnerOf<(int) LaneOp::divide> (form);
        case Kind::negate:     return lanesRunnerOf<(int) LaneOp::negate> (form);
        case Kind::maximum:    return lanesRunnerOf<(int) LaneOp::maximum> (form);
        case Kind::minimum:    return lanesRunnerOf<(int) LaneOp::minimum> (form);
        case Kind::squareRoot: return lanesRunnerOf<(int) LaneOp::squareRoot> (form);
        case Kind::powerOfTen: return lanesRunnerOf<(int) LaneOp::powerOfTen> (form);
        case Kind::logarithm:  return lanesRunnerOf<(int) LaneOp::logarithm> (form);
        case Kind::cosine:     return lanesRunnerOf<(int) LaneOp::cosine> (form);
        default:               break;
    }
   #else
    juce::ignoreUnused (kind, form);
   #endif
    return nullptr;
}

bool SharedExpressionCode::allowWideSteps (bool allowed) noexcept
{
    return wide_math::allow (allowed);
}

// Fills two lists: calls[0] runs every group one by one, calls[1] uses lanes and chains where
// groups have them. The calls hold pointers into entries, lanes and steps, so those vectors must
// keep their storage afterwards; seal therefore comes here last, after layOut has set the forms.
void SharedExpressionCode::listCalls (Plan& plan)
{
    const auto* entries = plan.entries.data();
    const auto* lanes = plan.lanes.data();
    for (auto& calls : plan.calls)
        calls.clear();
    plan.steps.clear();
    plan.steps.reserve (plan.lanes.size()); // (calls point into it; a step takes one lanes at least)

    // A call for each stretch of lanes [l, end) of a group whose values lie alike.
    const auto addLanes = [&] (const Group& group, int l, int end)
    {
        while (l < end)
        {
            auto next = l + 1;
            // Compares runners instead of forms, since forms that differ just in an unused second
            // input lead to the same runner and can share a call.
            const auto runner = lanesRunnerFor (group.kind, lanes[l].form);
            while (next < end && lanesRunnerFor (group.kind, lanes[next].form) == runner)
                ++next;
            plan.calls[1].push_back ({ runner, lanes + l, lanes + next });
            l = next;
        }
    };

    // Lanes of a group that read the results of as many lanes of the group before, position by
    // position, all through input a (1) or all through b (2), run as steps of one chain call
    // that hands those results on in registers. The lanes keep their order.
    const auto link = [&] (int from, int to, int numLanes, Kind kind)
    {
        const auto chainedInput = [&] (const Lanes& previous, const Lanes& next)
        {
            if ((previous.form & LaneForm::targetsInRun) == 0)
                return 0;
            // Input a is tried first, so for x * x the chain hands on a while b, the same run, is
            // loaded from memory after the store.
            if ((next.form & LaneForm::aInRun) != 0 && next.a[0] == previous.target[0])
                return 1;
            if (takesTwoInputs (kind) && (next.form & LaneForm::bInRun) != 0 && next.b[0] == previous.target[0])
                return 2;
            return 0;
        };
        const auto chained = chainedInput (lanes[from], lanes[to]);
        for (int k = 1; k < numLanes && chained != 0; ++k)
            if (chainedInput (lanes[from + k], lanes[to + k]) != chained)
                return 0;
        return chained;
    };
    const auto chainRunner = [] (int numLanes) -> GroupRunner
    {
       #if HALVANE_EXPRESSION_LANES
        switch (numLanes)
        {
            case 1:  return &runChain<1>;
            case 2:  return &runChain<2>;
            case 3:  return &runChain<3>;
            default: return &runChain<4>;
        }
       #else
        juce::ignoreUnused (numLanes);
        return nullptr;
       #endif
    };
    constexpr int maxChainLanes = 4;

    auto chainLanes = 0; // lanes a step of the open chain (0: none)
    auto chainBegin = (size_t) 0, lastFirst = (size_t) 0; // its first step, and the lanes its last step took first
    const auto closeChain = [&]
    {
        // A chain that was opened but took no step leaves no call behind; its lanes were already
        // listed by addLanes.
        if (chainLanes > 0 && plan.steps.size() > chainBegin)
            plan.calls[1].push_back ({ chainRunner (chainLanes), plan.steps.data() + chainBegin, plan.steps.data() + plan.steps.size() });
        chainLanes = 0;
    };
    for (size_t g = 0; g < plan.groups.size(); ++g)
    {
        const auto& group = plan.groups[g];
        const Call oneByOne { group.runner, entries + group.begin, entries + group.end };
        plan.calls[0].push_back (oneByOne);
        // A group without lanes must run between its neighbours, so an open chain is listed before
        // it and ends there.
        if (group.lanesRunner == nullptr)
        {
            closeChain();
            plan.calls[1].push_back (oneByOne);
            continue;
        }

        auto l = group.firstLanes;
        if (chainLanes > 0)
        {
            // The chain's width is fixed when it opens, so a group with fewer lanes than that
            // can't continue it.
            auto chained = group.endLanes - l >= chainLanes ? link ((int) lastFirst, l, chainLanes, group.kind) : 0;
            if (chained != 0)
            {
                const auto& first = lanes[l];
                const auto other = chained == 1 ? (! takesTwoInputs (group.kind) ? 0
                                                   : (first.form & LaneForm::bInRun) != 0 ? 1 : (first.form & LaneForm::bInOnePlace) != 0 ? 2 : 0)
                                                : ((first.form & LaneForm::aInRun) != 0 ? 1 : (first.form & LaneForm::aInOnePlace) != 0 ? 2 : 0);
                const auto targets = (first.form & LaneForm::targetsInRun) != 0 ? 1 : 0;
                // (Lanes of a step lie alike: a step's lanes run in one case.)
                for (int k = 1; k < chainLanes; ++k)
                    if (lanes[l + k].form != first.form)
                        chained = 0;
                if (chained != 0)
                    plan.steps.push_back ({ lanes + l, LaneForm::chainCase (laneOpOf (group.kind), chained, other, targets), chained });
            }
            if (chained != 0)
            {
                // These lanes are what the next group would have to read. If the group has lanes
                // left over, the chain ends here and the rest are listed after it as ordinary
                // lanes, which keeps the group's order.
                lastFirst = (size_t) l;
                l += chainLanes;
                if (l == group.endLanes)
                    continue;
            }
            closeChain();
        }

        // A chain starts with the group's last lanes where the next group's first lanes read them.
        auto numChained = 0;
        if (g + 1 < plan.groups.size() && plan.groups[g + 1].lanesRunner != nullptr)
        {
            const auto& next = plan.groups[g + 1];
            // Tries the widest chain first and narrows it until the last lanes of this group feed
            // the first of the next. With 6 lanes here and 4 in the next group it starts at 4 and
            // links lanes 2 to 5 of this group with 0 to 3 of the next.
            for (numChained = std::min ({ maxChainLanes, group.endLanes - l, next.endLanes - next.firstLanes }); numChained > 0; --numChained)
                if (link (group.endLanes - numChained, next.firstLanes, numChained, next.kind) != 0)
                    break;
        }
        // The lanes that open a chain run as ordinary lanes as well: they store their results, and
        // the chain's first step loads them from there.
        addLanes (group, l, group.endLanes);
        if (numChained > 0)
        {
            chainLanes = numChained;
            chainBegin = plan.steps.size();
            lastFirst = (size_t) (group.endLanes - numChained);
        }
    }
    closeChain();
}

// Expects sourceValues to hold the new value already, since the plan's source entry copies it from
// there before the dependents run. Which list is used is decided on each run, and both cover the
// same values.
void SharedExpressionCode::run (const Plan& plan) noexcept
{
    for (const auto& call : plan.calls[usesWideSteps() ? 1 : 0])
        call.runner (*this, call.first, call.end);
}

// Looks at the given slots alone. A change in another source is noticed when a program that reads
// it is evaluated or refresh runs, because each slot is compared with the value it had when last
// read.
std::optional<double> SharedExpressionCode::evaluate (int result, const std::vector<int>& slots) noexcept
{
    if (! update (&slots))
        return std::nullopt;
    return values[(size_t) placeOf (result)];
}

// Brings the values up to date for all sources at once and notes whether every source was there,
// so evaluateRefreshedChecked can then read results without touching the sources. An absent source
// does not stop the others; its values stay as they were.
void SharedExpressionCode::refresh() noexcept
{
    allSourcesPresent = update (nullptr);
}

// Reads sources first and computes afterwards, so that it knows how many changed. A null `slots`
// means every slot of the code. Returns whether all the sources it looked at were there.
bool SharedExpressionCode::update (const std::vector<int>* slots) noexcept
{
    const auto numSlots = slots != nullptr ? slots->size() : code.sourceRefs.size();
    const auto slotAt = [slots] (size_t k) { return slots != nullptr ? (*slots)[k] : (int) k; };
    auto complete = true;
    int numChanged = 0, lastChanged = -1;
    for (size_t k = 0; k < numSlots; ++k)
    {
        const auto slot = slotAt (k);
        auto* source = code.sourceRefs[(size_t) slot].get();
        if (source == nullptr)
        {
            // A program that reads it gives nothing; the others still see their sources.
            if (slots != nullptr)
                return false;
            complete = false;
            continue;
        }

        const auto now = source->getValue();
        // Compares bits, not numbers: a source that stays not-a-number does not count as changed
        // on every call, and a change from 0.0 to -0.0 is seen.
        if (std::memcmp (&now, &sourceValues[(size_t) slot], sizeof (now)) != 0)
        {
            sourceValues[(size_t) slot] = now;
            slotChanged[(size_t) slot] = 1;
            lastChanged = slot;
            ++numChanged;
        }
    }

    // A plan covers the dependents of one source, so it fits when one source changed. The mark is
    // cleared here because the plan does not look at it.
    if (numChanged == 1)
    {
        slotChanged[(size_t) lastChanged] = 0;
        run (plans[(size_t) lastChanged]);
    }
    else if (numChanged > 1)
    {
        // Several sources changed: everything that depends on any of them, once, in order.
        auto first = code.code.size();
        for (size_t k = 0; k < numSlots; ++k)
        {
            const auto slot = slotAt (k);
            if (slotChanged[(size_t) slot] == 0)
                continue;
            slotChanged[(size_t) slot] = 0;
            const auto& list = dependents[(size_t) slot];
            // Lists are in ascending order, so the front is the lowest place and the pass below
            // can skip everything before it.
            if (! list.empty())
                first = std::min (first, (size_t) list.front());
            for (auto i : list)
                dirty[(size_t) i] = 1;
        }

        // Going up through the places is enough, because layOut keeps inputs before the values
        // that read them. Marks are cleared on the way, which leaves `dirty` empty for the next
        // call.
        for (auto i = first; i < code.code.size(); ++i)
        {
            if (dirty[i] == 0)
                continue;
            dirty[i] = 0;
            const auto& instruction = code.code[i];
            if (instruction.op == ExpressionProgram::Op::source)
                values[i] = (double) sourceValues[(size_t) instruction.index];
            else
                ExpressionProgram::step (code, i, values.data(), arguments.data());
        }
    }

    return complete;
}
} // namespace lyfx
