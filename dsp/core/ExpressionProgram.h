#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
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

    /** x to the power y, as `pow`: std::pow, or for a base of 10 or 2 or an exponent of 0.5
        a cheaper function within a few units in the last place of it. */
    double power (double x, double y) noexcept;

    /** power (10, y). */
    inline double powerOfTen (double y) noexcept
    {
        // (Up to 22, y is whole when it equals its truncation; whole powers up to 22 are exact.)
        constexpr double ln10 = 2.302585092994045684;
        return std::abs (y) <= 22.0 && y == (double) (int) y ? std::pow (10.0, y) : std::exp (y * ln10);
    }

    /** power (x, 0.5). */
    inline double squareRoot (double x) noexcept
    {
        // (A base of 10 or 2 takes power's own forms for them.)
        return x > 0.0 && x != 10.0 && x != 2.0 ? std::sqrt (x) : power (x, 0.5);
    }

    /** Applies a function to its arguments. Truth values are 1 and 0. */
    double apply (Id function, const double* arguments, int numArguments) noexcept;

    /** Equality within the smallest normal double and the double epsilon (relative). */
    bool approximatelyEqual (double a, double b) noexcept;
} // namespace ExpressionFunctions

class SharedExpressionCode;

/** A parsed `juce::Expression` compiled to a flat program whose symbols are resolved to mapper
    sources once, when it is compiled. Each distinct subexpression is computed once (mapping
    expressions written without variables repeat theirs many times) and subexpressions of
    constants are computed when compiling, with the same operations, so the value is the one
    the expression has term by term. Programs compiled into one `SharedExpressionCode` also
    share their subexpressions with each other. Evaluating it allocates nothing, takes no lock
    and throws nothing; callers serialise evaluations of one program (and of all programs of
    one shared code). */
class ExpressionProgram
{
public:
    /** An empty program; it evaluates to nothing. */
    ExpressionProgram() = default;

    /** Compiles an expression, looking its symbols up in `sources` (may be null). On failure
        returns nothing and sets `error`: "Parameter ID '<id>' does not exist" for the first
        symbol (in reading order) without a source, or the evaluation error of a construct the
        mapping scope cannot evaluate. With `shared` (not yet sealed), the program is also
        added to that code, through which it evaluates once the code is sealed. */
    static std::optional<ExpressionProgram> compile (const juce::Expression& expression,
                                                     const ParamMapperSourceSet* sources,
                                                     juce::String& error,
                                                     std::shared_ptr<SharedExpressionCode> shared = {});

    /** The value of the expression for the sources' current values; nothing when a source
        has been deleted since compilation. Goes through the shared code when it is sealed. */
    std::optional<double> evaluate() const noexcept;

    /** The same value computed by this program alone (never touches the shared code). */
    std::optional<double> evaluateAlone() const noexcept;

    /** `evaluate` right after `SharedExpressionCode::refresh` of its sealed shared code: the
        value as the code holds it, without looking at the sources again (nothing when one of
        them has been deleted). Without sealed shared code, `evaluate`. */
    inline std::optional<double> evaluateRefreshed() const noexcept;

    /** The number of this program's value in `code` (its place among the refreshed values is
        `SharedExpressionCode::placeOf` it, see `getRefreshedValues`), or -1 when the program
        does not evaluate through `code`. */
    int getRefreshedIndex (const SharedExpressionCode* code) const noexcept
    {
        return code != nullptr && shared.get() == code && ! own.code.empty() ? sharedResult : -1;
    }

    /** The distinct sources the expression names, in reading order. */
    const std::vector<ParamMapperSource*>& getSources() const noexcept { return own.sources; }

    bool isEmpty() const noexcept { return own.code.empty(); }

    /** How many values one evaluation computes (distinct subexpressions that depend on a
        source, plus constants). */
    int getNumSteps() const noexcept { return (int) own.code.size(); }

private:
    friend class SharedExpressionCode;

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

    /** Instructions over numbered values, with the sources they read. */
    struct Code
    {
        std::vector<Instruction> code;
        std::vector<int> operands;
        std::vector<ParamMapperSource*> sources;
        std::vector<juce::WeakReference<ParamMapperSource>> sourceRefs;
        int maximumArity = 0;
    };

    class Builder;
    class Compiler;

    /** evaluateRefreshed when the code is not sealed or a source may be gone. */
    std::optional<double> evaluateRefreshedChecked() const noexcept;

    static double compute (const Instruction&, const double* inputs, int numInputs) noexcept;
    /** Computes instruction i of `code` (not a source) into v[i]; `arguments` holds its arity. */
    static void step (const Code& code, size_t i, double* v, double* arguments) noexcept;
    void removeUnused();

    // What reading a refreshed value touches comes first, on one cache line with `own.code`.
    std::shared_ptr<SharedExpressionCode> shared;
    int sharedResult = 0;
    int result = 0;
    Code own;
    mutable std::vector<double> values, arguments;
    std::vector<int> sharedSlots; // the shared code's source slots of this program's sources
};

/** Code shared by the programs of a set of mappers (the mappers of one reverb network): each
    distinct subexpression of all of them is computed once per change of the sources it depends
    on, and a program evaluated after another one that depended on the same changed source
    only reads its value. Programs are compiled into it from one thread; `seal` then makes them
    evaluate through it. Its evaluations must be serialised (the mappers' mapping lock). */
class SharedExpressionCode
{
public:
    SharedExpressionCode();
    ~SharedExpressionCode();

    /** Builds what evaluation needs (allocates) and makes the programs compiled into this code
        evaluate through it. Nothing may be compiled into it afterwards. */
    void seal();
    bool isSealed() const noexcept { return sealed.load (std::memory_order_acquire); }

    /** How many values the shared code holds (once sealed, with the places its layout leaves
        unused). */
    int getNumSteps() const noexcept { return (int) code.code.size(); }

    /** Allows (the default) or forbids computing groups of independent steps four at a time
        with AVX2 where the processor has it, and every other use of `wide_math`'s four-wide
        functions; both ways give the same values. Returns whether it was allowed. For tests and
        benchmarks. */
    static bool allowWideSteps (bool allowed) noexcept;

    /** Reads every source once and recomputes what depends on those that changed, so that
        programs evaluated next (`ExpressionProgram::evaluateRefreshed`) only read their value.
        Serialised with evaluations, like them. */
    void refresh() noexcept;

    /** The values right after `refresh`, indexed as `ExpressionProgram::getRefreshedIndex`
        gives: what `ExpressionProgram::evaluateRefreshed` reads. Null when the code is not
        sealed or a source has been deleted (evaluateRefreshed then takes its checked way). */
    const double* getRefreshedValues() const noexcept
    {
        return allSourcesPresent && isSealed() ? values.data() : nullptr;
    }

    /** Where the refreshed values hold value number `value` (`ExpressionProgram::getRefreshedIndex`)
        once the code is sealed (sealing places the values where the wide steps read and write
        them in runs). */
    int placeOf (int value) const noexcept { return places.empty() ? value : places[(size_t) value]; }

private:
    friend class ExpressionProgram;

    /** Adds a compiled program's instructions; returns its result's value number and sets the
        slots of its sources. */
    int add (const ExpressionProgram& program, std::vector<int>& slots);
    /** Value number `result` for the current values of the sources in `slots`, recomputing what
        depends on a source that changed since the last evaluation. */
    std::optional<double> evaluate (int result, const std::vector<int>& slots) noexcept;
    /** Reads the sources of `slots` (all of them for null) and recomputes what depends on those
        that changed; false when one of them has been deleted. */
    bool update (const std::vector<int>* slots) noexcept;

    /** How a value of a plan is computed. */
    enum class Kind : uint8_t { source, add, subtract, multiply, divide, negate, maximum, minimum, power, powerOfTen, powerOfTwo,
                                squareRoot, logarithm, cosine, other };

    /** One value to compute: into `target` from `a` and `b` (the instruction itself for
        `other`, the slot for `source`, the exponent for powers of a constant base). */
    struct Entry
    {
        int target = 0, a = 0, b = 0;
    };

    /** Computes the entries (first…end, `Entry`) or lanes (`Lanes`) of a group, all of one kind. */
    using GroupRunner = void (*) (SharedExpressionCode&, const void* first, const void* end) noexcept;

    /** Four entries of one kind that read none of each other's values, computed together (the
        lanes a group's entries leave empty read `spareInput` and write `spareOutput` or a place
        nothing reads); `form` tells where the values lie in runs or in one place. */
    struct alignas (16) Lanes
    {
        int32_t target[4], a[4], b[4];
        int32_t form = 0;
    };

    /** Values of one kind that depend only on values computed before them. */
    struct Group
    {
        Kind kind = Kind::other;
        GroupRunner runner = nullptr; // the loop of its kind
        int begin = 0, end = 0;
        GroupRunner lanesRunner = nullptr; // for kinds computed four at a time
        int firstLanes = 0, endLanes = 0;  // the same entries as lanes (where lanesRunner is set)
    };

    /** What to recompute when one source changed: its dependents by depth (each value after
        everything it depends on), of one kind at a time, so each group runs as a tight loop. */
    /** One call of a plan's run: a group's runner over its entries or lanes. */
    struct Call
    {
        GroupRunner runner = nullptr;
        const void* first = nullptr;
        const void* end = nullptr;
    };

    /** One step of a chain of lanes (see runChain): consecutive lanes (from `lanes`) of one
        operation, each reading the four results of the step before's lanes of the same position
        as its input a (`chained` 1) or b (2); `code` tells the operation and where the values lie. */
    struct ChainStep
    {
        const Lanes* lanes = nullptr;
        int32_t code = 0, chained = 0;
    };

    struct Plan
    {
        std::vector<Entry> entries;
        std::vector<Group> groups;
        std::vector<Lanes> lanes;
        std::vector<ChainStep> steps;
        std::vector<Call> calls[2]; // one entry at a time, and with lanes where groups have them
    };

    /** The kind of an instruction of `code` (powers of a constant base or to the constant
        exponent 0.5 as their own kinds). */
    Kind kindOf (const ExpressionProgram::Instruction&) const noexcept;
    Plan makePlan (const std::vector<int>& instructions) const;
    void run (const Plan& plan) noexcept;
    template <Kind kind>
    static void runGroup (SharedExpressionCode&, const void* first, const void* end) noexcept;
    static GroupRunner runnerFor (Kind kind) noexcept;
    /** Computes lanes of the operation `op` whose values lie as `form` tells (see lanesRunnerFor). */
    template <int op, int form>
    static void runLanesGroup (SharedExpressionCode&, const void* first, const void* end) noexcept;
    /** Computes the steps (first…end, `ChainStep`) of a chain of `numLanes` lanes a step. */
    template <int numLanes>
    static void runChain (SharedExpressionCode&, const void* first, const void* end) noexcept;
    /** The lane operation of a kind computed in lanes (-1 for the others). */
    static int laneOpOf (Kind kind) noexcept;
    /** runLanesGroup<op, form> for a form (`Lanes::form`). */
    template <int op>
    static GroupRunner lanesRunnerOf (int form) noexcept;
    /** The lanes runner of a kind for lanes of a form (`Lanes::form`; null for kinds computed one by one). */
    static GroupRunner lanesRunnerFor (Kind kind, int form) noexcept;
    /** Whether a kind computed in lanes reads a second input (`b`). */
    static bool takesTwoInputs (Kind kind) noexcept;
    /** Packs the entries of each group of a kind with a lanes runner into lanes. */
    void packLanes (Plan& plan) const;
    /** Places the values so that the lanes of the plan with the most lanes write four
        consecutive places (and often read them), renumbering the code, dependents and plans. */
    void layOut();
    /** Lists a plan's calls, once its entries and lanes stay where they are. */
    static void listCalls (Plan& plan);
    /** Where lanes left empty read (a value of 1) and write. */
    int spareInput() const noexcept { return (int) code.code.size(); }
    int spareOutput() const noexcept { return (int) code.code.size() + 1; }

    ExpressionProgram::Code code;
    std::unique_ptr<ExpressionProgram::Builder> builder;
    std::vector<double> values, arguments;
    std::vector<float> sourceValues;              // per slot, as last read
    std::vector<std::vector<int>> dependents;     // per slot: the instructions that depend on it, in order
    std::vector<Plan> plans;                      // per slot
    std::vector<uint8_t> dirty, slotChanged;
    std::vector<int> places;                      // per value number (as `add` returned it): its place in `values`
    bool allSourcesPresent = true;                // none was deleted, as the last refresh found
    std::atomic<bool> sealed { false };
};

std::optional<double> ExpressionProgram::evaluateRefreshed() const noexcept
{
    // Called for every mapper of a network after each refresh: the usual case stays inline.
    if (shared != nullptr && shared->allSourcesPresent && shared->isSealed())
        return shared->values[(size_t) shared->placeOf (sharedResult)];
    return evaluateRefreshedChecked();
}
} // namespace lyfx
