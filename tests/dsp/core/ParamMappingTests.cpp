/*
 * Tests the path from source parameters through compiled expressions to written target values. An
 * expression text is parsed, compiled into an ExpressionProgram, alone or into a
 * SharedExpressionCode, and its result is bent by a skew and fitted into a window before a mapper
 * writes it. The fixture supplies sources, targets and ownership of the mappers. Shared code is
 * filled first, then sealed, then refreshed after source changes, and its results are compared
 * with programs evaluated alone. Writes happen at once, while listener notices and changes made
 * through a juce::Value need the message loop to be pumped.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dsp/core/ParamMapping.h"
#include "dsp/core/Parameters.h"
#include "support/TestHelpers.h"
#include "MappingTestOwner.h"

using namespace lyfx;
using testing_support::MappingTestOwner;
using testing_support::normalised;

namespace
{
/** Sources "a" and "b" and a mapper over a 0..1 float target. */
struct MapperFixture : public ::testing::Test
{
    // Both values are exact in binary, so the double results expected below carry no rounding from
    // the float parameters.
    MapperFixture()
    {
        sources.set ("a", 0.25f);
        sources.set ("b", 0.75f);
    }

    // The fixture owns the mapper, so the returned reference is valid until mappers is cleared.
    ConfigurableParamMapper& makeMapper (juce::RangedAudioParameter& target)
    {
        mappers.add (new ConfigurableParamMapper (&sources, target));
        return *mappers.getLast();
    }

    /** Refreshes one code with its four-wide steps and the other without them. */
    static void refreshWideAndNarrow (SharedExpressionCode& wide, SharedExpressionCode& narrow)
    {
        // The switch is static and so applies to every code object, which is why the earlier
        // setting is put back at the end. It is read when a code is refreshed, so two codes
        // compiled alike can run in different ways.
        const auto wasAllowed = SharedExpressionCode::allowWideSteps (true);
        wide.refresh();
        SharedExpressionCode::allowWideSteps (false);
        narrow.refresh();
        SharedExpressionCode::allowWideSteps (wasAllowed);
    }

    // The callers dereference the result straight away, so the text has to be well-formed XML.
    static std::unique_ptr<juce::XmlElement> element (const juce::String& xml)
    {
        auto e = juce::parseXML (xml);
        jassert (e != nullptr);
        return e;
    }

    MappingTestOwner sources { "a", "b" };
    juce::AudioParameterFloat target { juce::ParameterID { "target", 1 }, "Target", juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f };
    juce::AudioParameterBool switchTarget { juce::ParameterID { "switch", 1 }, "Switch", false };
    // The top of the range is 10 to the power 1.2, about 15.85, which is +24 dB.
    std::unique_ptr<juce::AudioParameterFloat> gainTarget = makeGainParameter ("gain", "Gain", 0.0f, std::pow (10.0f, 1.2f), 1.0f);
    // Declared last so that the mappers are destroyed first, while the sources they listen to and
    // the targets they write still exist.
    juce::OwnedArray<ConfigurableParamMapper> mappers;
};

/** A writer that hands each write to its target's own `setValueUnderLock`, counting batches. */
struct BatchWriter : public ParamMapperTargetWriter
{
    void setValuesUnderLock (ParamMapperTarget* const* targets, const float* values, int n, const juce::CriticalSection* heldLock) override
    {
        // Counts calls, not values: one call may carry several targets.
        ++batches;
        for (int i = 0; i < n; ++i)
            targets[i]->setValueUnderLock (values[i], heldLock);
    }
    int batches = 0;
};

/** A parameter target whose writes go through a `BatchWriter`. */
struct BatchedTarget : public RangedAudioParamMapperTarget
{
    BatchedTarget (juce::RangedAudioParameter& p, BatchWriter& w) : RangedAudioParamMapperTarget (p), writer (w) {}
    ParamMapperTargetWriter* getWriter() const noexcept override { return &writer; }
    // Held by reference, so that several targets can share one writer and its batch count.
    BatchWriter& writer;
};

/** Counts the notices a mapper posts. */
struct NoticeCounter : public ConfigurableParamMapper::Listener
{
    void mappingChanged (ConfigurableParamMapper&) override { ++changed; }
    void mappingUpdated (ConfigurableParamMapper&) override { ++updated; }
    int changed = 0, updated = 0;
};
} // namespace

//==============================================================================
TEST_F (MapperFixture, CompiledProgramsAgreeWithTheExpressionScope)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    const double pi = 3.141592653589793;
    // Some rows pin down rules that are easy to break: eq allows for rounding, since 0.1 + 0.2 is
    // not exactly 0.3 in doubles; if, and, or and not take a nonzero value such as 0.25 as true;
    // and map runs on past its input range, so 0.75 over 0..0.5 onto 1..0 gives 1 - 1.5 = -0.5.
    const Case cases[] = {
        { "a", 0.25 },
        { "-a + b * 2 / 4", 0.125 },
        { "-(a - b)", 0.5 },
        { "pow(b, 2)", 0.5625 },
        { "exp(0)", 1.0 },
        { "log(1)", 0.0 },
        { "lt(a, b)", 1.0 },
        { "lt(b, a)", 0.0 },
        { "le(a, 0.25)", 1.0 },
        { "gt(b, a)", 1.0 },
        { "gt(a, b)", 0.0 },
        { "gt(a, a)", 0.0 },
        { "ge(a, a)", 1.0 },
        { "ge(a, b)", 0.0 },
        { "eq(a, 0.25)", 1.0 },
        { "eq(0.1 + 0.2, 0.3)", 1.0 },
        { "ne(a, b)", 1.0 },
        { "if(a, 2, 3)", 2.0 },
        { "if(0, 2, 3)", 3.0 },
        { "and(1, a, b)", 1.0 },
        { "and(1, 0)", 0.0 },
        { "or(0, 0, a)", 1.0 },
        { "or(0, 0)", 0.0 },
        { "not(0)", 1.0 },
        { "not(a)", 0.0 },
        { "pi()", pi },
        { "pi(b)", 0.75 * pi },
        { "map(a, 0, 0.5, 1, 0)", 0.5 },
        { "map(b, 0, 0.5, 1, 0)", -0.5 },
        { "min(b, a, 0.5)", 0.25 },
        { "max(a, b)", 0.75 },
        { "abs(0 - b)", 0.75 },
        { "sin(0) + cos(0) + tan(0)", 1.0 },
        { "pow(b, 2) * pow(b, 2) - pow(b, 2) / (1 - pow(b, 2))", 0.5625 * 0.5625 - 0.5625 / 0.4375 },
        { "max(pi(), 2 * a) + if(a, pow(a - b, 2), pow(b - a, 2)) - (0.5 * 3 - 1)", pi + 0.25 - 0.5 },
    };

    // Lets JUCE's own evaluator look names up in the same sources, as a second opinion on each
    // result.
    const ExpressionScope scope (&sources);
    for (const auto& c : cases)
    {
        juce::String parseError, error, evaluationError;
        const juce::Expression parsed (c.text, parseError);
        ASSERT_TRUE (parseError.isEmpty()) << c.text;

        const auto program = ExpressionProgram::compile (parsed, &sources, error);
        ASSERT_TRUE (program.has_value()) << c.text << ": " << error;
        const auto compiled = program->evaluate();
        ASSERT_TRUE (compiled.has_value()) << c.text;

        // The hand-written value is allowed a rounding error, but the compiled program has to
        // match JUCE's evaluator exactly, so the compiler may not reorder arithmetic in a way that
        // changes the last bit.
        EXPECT_NEAR (*compiled, c.expected, 1.0e-12) << c.text;
        EXPECT_EQ (*compiled, parsed.evaluate (scope, evaluationError)) << c.text;
        EXPECT_TRUE (evaluationError.isEmpty()) << c.text;
    }

    // A repeated subexpression is computed once, a subexpression of constants never:
    // a, 2, pow, *, the folded 0.5 * 3 - 1 and +.
    juce::String parseError, error;
    const auto program = ExpressionProgram::compile (juce::Expression ("pow(a, 2) * pow(a, 2) + (0.5 * 3 - 1)", parseError),
                                                     &sources, error);
    ASSERT_TRUE (program.has_value()) << error;
    EXPECT_EQ (program->getNumSteps(), 6);
}

TEST_F (MapperFixture, ProgramsSharingCodeComputeCommonPartsOnceAndGiveTheirOwnValues)
{
    // The term pow(a, 2) occurs in three of the programs, and the last program is nothing but a
    // source, so its result is a step that others use as well.
    const char* const texts[] = { "pow(a, 2) * b + 1", "pow(a, 2) - cos(b)", "max(a, 0.1) / (1 + pow(a, 2))", "b * 3", "a" };
    auto shared = std::make_shared<SharedExpressionCode>();
    std::vector<ExpressionProgram> programs;
    int ownSteps = 0;
    for (const auto* text : texts)
    {
        juce::String parseError, error;
        auto program = ExpressionProgram::compile (juce::Expression (text, parseError), &sources, error, shared);
        ASSERT_TRUE (program.has_value()) << text << ": " << error;
        ownSteps += program->getNumSteps();
        programs.push_back (std::move (*program));
    }
    // The sum counts a common step once for each program that uses it; the shared code has to hold
    // fewer.
    EXPECT_LT (shared->getNumSteps(), ownSteps);

    // Starts at a different program each time and compares each result with evaluateAlone, which
    // serves as the reference. The number printed is the position in that rotation: with first =
    // 3, position 2 is program (2 + 3) % 5 = 0.
    const auto allAgree = [&] (int first, const char* when)
    {
        // Any program may be the first to see a change.
        for (size_t k = 0; k < programs.size(); ++k)
        {
            const auto& program = programs[(k + (size_t) first) % programs.size()];
            const auto value = program.evaluate();
            ASSERT_TRUE (value.has_value()) << when;
            EXPECT_EQ (*value, *program.evaluateAlone()) << when << ", program " << k;
        }
    };

    allAgree (0, "before sealing");
    shared->seal();
    allAgree (1, "sealed");

    sources.set ("a", 0.6f);
    allAgree (2, "a moved");
    sources.set ("b", 0.1f);
    allAgree (3, "b moved");
    sources.set ("a", 0.9f);
    sources.set ("b", 0.35f);
    allAgree (0, "both moved"); // the first program reads both
    // Asks again without a change, starting with the program that is just the source, to show that
    // the results kept from the last round still hold.
    allAgree (4, "nothing moved");

    // Compiled after sealing: on its own.
    const auto before = shared->getNumSteps();
    juce::String parseError, error;
    const auto late = ExpressionProgram::compile (juce::Expression ("pow(b, 3)", parseError), &sources, error, shared);
    ASSERT_TRUE (late.has_value());
    // Sealed code takes no further steps, so its size must not move even though the same shared
    // object was passed in.
    EXPECT_EQ (shared->getNumSteps(), before);
    // The source holds 0.35 as a float, so the reference starts from the float too; 0.35 as a
    // double would differ in the last bits and fail the exact comparison.
    EXPECT_EQ (*late->evaluate(), std::pow (0.35f, 3.0));
}

// Fills one sealed code with powers of different forms and compares each result, bit for bit, with
// the same program run alone.
TEST_F (MapperFixture, SharedCodeTakesEveryFormOfPowerAsAProgramAlone)
{
    // Powers of a constant base and square roots are decided when the shared code is sealed;
    // bases that reach 10, 2, 0 or below and whole exponents of 10 must still take power's forms.
    const char* const texts[] = { "pow(a * 20, 0.5)", "pow(a * 4, 0.5)", "pow(a - 0.5, 0.5)", "pow(10, a * 4)",
                                  "pow(10, a * 3.3)", "pow(2, a * 3)", "pow(a * 8, 0.75)", "pow(10, 1 - a) * pow(a, 0.5)" };
    auto shared = std::make_shared<SharedExpressionCode>();
    std::vector<ExpressionProgram> programs;
    for (const auto* text : texts)
    {
        juce::String parseError, error;
        auto program = ExpressionProgram::compile (juce::Expression (text, parseError), &sources, error, shared);
        ASSERT_TRUE (program.has_value()) << text << ": " << error;
        programs.push_back (std::move (*program));
    }
    shared->seal();

    // The value 0.5 puts several special inputs in one round: a * 20 is 10, a * 4 is 2, a - 0.5 is
    // 0, and 10 is raised to exactly 2. With 0.25 the base a - 0.5 turns negative and a * 8
    // becomes 2.
    for (const auto a : { 0.5f, 0.25f, 0.1f, 0.75f, 0.0f, 1.0f })
    {
        sources.set ("a", a);
        // The refresh has to come after the source moves and before evaluateRefreshed, which is
        // used here to read what the refresh left behind.
        shared->refresh();
        for (size_t k = 0; k < programs.size(); ++k)
        {
            const auto value = *programs[k].evaluateRefreshed(), alone = *programs[k].evaluateAlone();
            // Comparing bytes tells 0 from -0 and lets one not-a-number match another with the
            // same bits; an ordinary comparison would do neither.
            EXPECT_EQ (std::memcmp (&value, &alone, sizeof (value)), 0) << texts[k] << " at a = " << a << ": " << value << " / " << alone;
        }
    }
}

// Compiles the same texts into two codes, runs one with four-wide steps and one without, and
// requires identical bits from both, from each program alone and from evaluate.
TEST_F (MapperFixture, SharedCodeComputesGroupsFourAtATimeAsOneByOne)
{
    // Twelve programs of each shape (a network's nodes), so each kind runs in groups wide enough
    // for lanes; inputs reach 10, 2, 0, below 0, infinities, not-a-number and both zeros.
    const char* const shapes[] = { "pow(a * 20 * (1 + C * b), 0.5)", "pow(a * 8 * (1 + C * b), 0.5)", "pow(a * 4 - C, 0.5)",
                                   "max(a - C, b * 0 - a * 0) * min(C * b, -(a * 0))", "(a - C) / (b - 0.5) - C / (a * b)",
                                   "max(min(a * C, (a - a) / (b - b)), -(b * C))", "max((a - a) / (b - b), -(b * C))",
                                   "max(-(a * 0), a * 0 * C)", "min(a * 0 * C, -(a * 0))", "pow(10, (a * 4 - 2) * (1 + C * b))",
                                   "pow(10, (a - 0.5) * 8 + C)", "log(a * 4 + C)", "log((a - 0.5) * C) - log(b * C)",
                                   "cos(a * 3 + C) * cos((b - 0.5) * 8 / C)" };
    std::vector<juce::String> texts;
    // The constant runs from 0.125 to 0.8125 in steps of 1/16, which makes 12 versions of the 14
    // shapes, 168 programs. Only the capital C is replaced, so cos stays whole.
    for (int k = 0; k < 12; ++k)
        for (const auto* shape : shapes)
            texts.push_back (juce::String (shape).replace ("C", juce::String (0.125 + 0.0625 * k)));

    // Sealing waits until the last text is compiled. A failure is recorded with EXPECT and the
    // program skipped, because an ASSERT can't return from a lambda that yields a value; the size
    // check after the calls then stops the test before the indices go out of step with the texts.
    const auto compileAll = [&] (std::shared_ptr<SharedExpressionCode> shared)
    {
        std::vector<ExpressionProgram> programs;
        for (const auto& text : texts)
        {
            juce::String parseError, error;
            auto program = ExpressionProgram::compile (juce::Expression (text, parseError), &sources, error, shared);
            EXPECT_TRUE (program.has_value()) << text << ": " << error;
            if (program.has_value())
                programs.push_back (std::move (*program));
        }
        shared->seal();
        return programs;
    };
    // Each code keeps its own results, so two are needed; one code refreshed twice would have
    // nothing left to compute the second time.
    auto wideCode = std::make_shared<SharedExpressionCode>(), narrowCode = std::make_shared<SharedExpressionCode>();
    const auto wide = compileAll (wideCode), narrow = compileAll (narrowCode);
    ASSERT_EQ (wide.size(), texts.size());

    // One source at a time, so each refresh runs that source's plan (and both at once: every
    // dependent in order, one by one).
    const auto same = [] (double x, double y) { return std::memcmp (&x, &y, sizeof (x)) == 0; };
    // With one source given, the refresh sees a single change; with a second, both are set before
    // the one refresh and are handled together.
    const auto move = [&] (const char* id, float value, const char* alsoId = nullptr, float alsoValue = 0.0f)
    {
        sources.set (id, value);
        if (alsoId != nullptr)
            sources.set (alsoId, alsoValue);
        refreshWideAndNarrow (*wideCode, *narrowCode);
        for (size_t k = 0; k < texts.size(); ++k)
        {
            // The refreshed results are read before evaluate is called, so that evaluate can't
            // bring a stale result up to date and hide it.
            const auto value = *wide[k].evaluateRefreshed(), one = *narrow[k].evaluateRefreshed(), alone = *wide[k].evaluateAlone();
            const auto evaluated = *wide[k].evaluate();
            EXPECT_TRUE (same (value, one) && same (value, alone) && same (value, evaluated))
                << texts[k] << " after " << id << ": " << value << " / " << one << " / " << alone << " / " << evaluated;
        }
    };
    // With b at 0 the factor 1 + C * b is exactly 1, so a = 0.5 makes a * 20 equal 10 in all
    // twelve versions and a = 0.25 makes a * 8 equal 2. A zero b also makes C / (a * b) infinite.
    for (const auto& [a, b] : { std::pair { 0.5f, 0.25f }, { 0.5f, 0.0f }, { 0.25f, 0.0f }, { 0.0f, 1.0f }, { 1.0f, 0.0f }, { 0.1f, 0.75f } })
    {
        move ("a", a);
        move ("b", b);
    }
    // The two sources move in either order, so the outcome may not depend on which one was
    // reported first.
    move ("a", 0.3f, "b", 0.6f);
    move ("b", 0.1f, "a", 0.9f);
}

// Programs of one shape, 4 to 16 of them (one to four lanes a group), so that each group's lanes
// read the group before's results lane by lane and the code hands them on in registers: through
// either input, with the other in one place, in a run or in four places, into square roots that
// take power's forms (at or below 0) in some lanes, and into powers of 10, cosines and logarithms.
TEST_F (MapperFixture, SharedCodeHandsLanesOnInChainsAsOneByOne)
{
    const char* const shape = "log(cos(pow(10, -pow(max(min(C - (a * 8 * C + b) / (b * 2 + C), 4 * C), C - 1.5) / (a + b + C), 0.5) * b)) + 2)";
    // Each count is a multiple of four, the width of a wide step. Both codes are built afresh for
    // each count, since sealed code accepts no more programs.
    for (const auto count : { 4, 8, 12, 16, 20 })
    {
        std::vector<juce::String> texts;
        for (int k = 0; k < count; ++k)
            texts.push_back (juce::String (shape).replace ("C", juce::String (0.0625 + 0.0625 * k)));
        auto wideCode = std::make_shared<SharedExpressionCode>(), narrowCode = std::make_shared<SharedExpressionCode>();
        std::vector<ExpressionProgram> wide, narrow;
        for (const auto& text : texts)
        {
            // Each text goes into both codes before the next one, so the two are filled in the
            // same order and index k means the same program in each.
            for (auto [code, programs] : { std::pair { &wideCode, &wide }, { &narrowCode, &narrow } })
            {
                juce::String parseError, error;
                auto program = ExpressionProgram::compile (juce::Expression (text, parseError), &sources, error, *code);
                ASSERT_TRUE (program.has_value()) << text << ": " << error;
                programs->push_back (std::move (*program));
            }
        }
        wideCode->seal();
        narrowCode->seal();

        // One source moves per round and the other keeps its last value. From the fixture's a =
        // 0.25 and b = 0.75, the first count begins with the pairs (0.5, 0.75), (0.5, 0.1), (0,
        // 0.1) and (0, 1).
        for (const auto& [id, value] : { std::pair { "a", 0.5f }, { "b", 0.1f }, { "a", 0.0f }, { "b", 1.0f }, { "a", 0.9f }, { "b", -0.3f } })
        {
            sources.set (id, value);
            refreshWideAndNarrow (*wideCode, *narrowCode);
            for (size_t k = 0; k < texts.size(); ++k)
            {
                const auto x = *wide[k].evaluateRefreshed(), y = *narrow[k].evaluateRefreshed();
                EXPECT_EQ (std::memcmp (&x, &y, sizeof (x)), 0) << texts[k] << " after " << id << ": " << x << " / " << y;
            }
        }
    }
}

TEST_F (MapperFixture, MappersSharingSubscriptionsWriteWhatEachWouldWriteAlone)
{
    // Three mappers hear their sources through shared subscriptions (one listener per source),
    // under the mapping lock as in a processor, and write through one writer; unshared twins
    // write the values to match.
    sources.setMappingLock (&sources.getProcessorLock());
    auto subscriptions = std::make_shared<SharedMapperSubscriptions> (std::make_shared<SharedExpressionCode>());
    const char* const texts[] = { "pow(a, 2) * b", "a + 0.1", "1 - b", "4 * a - 1", "log(b - 1)" }; // (0, above 1, not a number)
    // Declared before the mappers, so that the parameters outlive the mapper targets that refer to
    // them.
    juce::OwnedArray<juce::AudioParameterFloat> targets;
    std::vector<std::unique_ptr<ConfigurableParamMapper>> shared, alone;
    BatchWriter writer;
    for (const auto* text : texts)
    {
        // The two groups take turns, so expression k writes targets[2k] through the shared path
        // and targets[2k + 1] alone. The comparisons below rely on this order.
        for (auto* group : { &shared, &alone })
        {
            auto* parameter = targets.add (new juce::AudioParameterFloat (juce::ParameterID { "t" + juce::String (targets.size()), 1 }, "T",
                                                                          juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
            auto target = group == &shared ? std::make_unique<BatchedTarget> (*parameter, writer)
                                           : std::make_unique<RangedAudioParamMapperTarget> (*parameter);
            group->push_back (group == &shared ? std::make_unique<ConfigurableParamMapper> (&sources, std::move (target), subscriptions)
                                               : std::make_unique<ConfigurableParamMapper> (&sources, std::move (target)));
            juce::String error;
            ASSERT_TRUE (group->back()->setExpression (text, error)) << error;
        }
    }
    // The setExpression calls above compile into this code, so sealing any earlier would leave the
    // later mappers with programs of their own.
    subscriptions->getCode()->seal();

    const auto agree = [&] (const char* when)
    {
        for (size_t k = 0; k < shared.size(); ++k)
            EXPECT_EQ (normalised (*targets[(int) (2 * k)]), normalised (*targets[(int) (2 * k + 1)])) << when << ", " << texts[k];
    };
    agree ("loaded");
    // This takes 4 * a - 1 from 0 to 1.4, past the top of the window, while log(b - 1) stays not a
    // number because b is still 0.75.
    sources.set ("a", 0.6f);
    agree ("a moved");
    sources.set ("b", 0.2f);
    agree ("b moved");
    // The values would also agree if the shared mappers bypassed the writer, so its use is checked
    // separately.
    EXPECT_GT (writer.batches, 0);

    // A new window or curve takes effect in the next write, as alone.
    for (auto* group : { &shared, &alone })
    {
        // Assigning to a juce::Value reports later on the message thread. Calling valueChanged
        // directly applies the change now, with no need to pump messages in between.
        auto& windowed = *(*group)[0];
        windowed.getMinValue() = 0.2;
        windowed.getMaxValue() = 0.7;
        windowed.valueChanged (windowed.getMaxValue());
        auto& bent = *(*group)[2];
        bent.getSkewValue() = 2.0;
        bent.valueChanged (bent.getSkewValue());
    }
    // With a at 0.6, the first pair gets 0.36 * 0.4 = 0.144, placed in the window 0.2..0.7 as
    // 0.272. The third pair gets 1 - 0.4 = 0.6, squared to 0.36.
    sources.set ("b", 0.4f);
    agree ("window and curve changed");

    // Straight again, and a window whose span is infinite: an input of 0 maps to no number.
    for (auto* group : { &shared, &alone })
    {
        auto& bent = *(*group)[2];
        bent.getSkewValue() = 1.0;
        bent.valueChanged (bent.getSkewValue());
        auto& unbounded = *(*group)[3];
        unbounded.getMinValue() = 0.2;
        unbounded.getMaxValue() = std::numeric_limits<double>::infinity();
        unbounded.valueChanged (unbounded.getMaxValue());
    }
    // Here 4 * a - 1 is -0.2, which counts as an input of 0, and 0 times the infinite span is not
    // a number. The shared path has to treat that just as a mapper alone does.
    sources.set ("a", 0.2f);
    agree ("straight, span infinite");

    // A mapper that goes stops writing; the others keep hearing the source.
    const auto left = normalised (*targets[2]);
    // Its target is targets[2], which holds a + 0.1 = 0.3. If the mapper were still listening, the
    // next move would raise it to 0.4.
    shared[1].reset();
    sources.set ("a", 0.3f);
    EXPECT_EQ (normalised (*targets[2]), left);
    EXPECT_EQ (normalised (*targets[0]), normalised (*targets[1]));

    // A renamed source is renamed in the subscribed mappers' expressions.
    sources.renameSource (*sources.findSource ("b"), "beta");
    EXPECT_EQ (shared[2]->getExpressionText(), "1 - beta");
    shared.clear();
    // The mapper left alone moves on to 0.2 + 0.5 * 0.81 * 0.4 = 0.362, while the first target
    // stays at the 0.218 written for a = 0.3.
    sources.set ("a", 0.9f);
    EXPECT_NE (normalised (*targets[0]), normalised (*targets[1])) << "gone mappers hear nothing";
}

TEST_F (MapperFixture, RefusedExpressionsReportWhyAndKeepThePreviousOne)
{
    auto& mapper = makeMapper (target);
    juce::String error;
    ASSERT_TRUE (mapper.setExpression ("a", error)) << error;
    // Setting an expression writes its value at once; no source has to move first.
    EXPECT_FLOAT_EQ (normalised (target), 0.25f);

    struct Case
    {
        const char* text;
        const char* expectedError; // empty: any non-empty parser message
    };
    // The rows fix which fault is reported. A missing parameter comes before an unknown function,
    // so foo(a) + missing names the parameter. A known function with the wrong number of arguments
    // is reported as unknown, as in pow(a).
    const Case cases[] = {
        { "reverbDepth", "Parameter ID 'reverbDepth' does not exist" },
        { "a + missing * other", "Parameter ID 'missing' does not exist" },
        { "foo(a) + missing", "Parameter ID 'missing' does not exist" },
        { "foo(a)", "Unknown function: \"foo\"" },
        { "pow(a)", "Unknown function: \"pow\"" },
        { "if(a, b)", "Unknown function: \"if\"" },
        { "a.b", "Unknown symbol: a" },
        { "a +", "" },
        { "(a", "" },
        { "a b", "" },
        { "map(a, 0, 1, 0", "" },
    };

    for (const auto& c : cases)
    {
        // Cleared so that the message of the case before can't satisfy this one.
        error.clear();
        EXPECT_FALSE (mapper.setExpression (c.text, error)) << c.text;
        if (juce::String (c.expectedError).isNotEmpty())
            EXPECT_EQ (error, c.expectedError) << c.text;
        else
            EXPECT_TRUE (error.isNotEmpty()) << c.text;
        EXPECT_EQ (mapper.getExpressionText(), "a") << c.text;
    }

    sources.set ("a", 0.5f);
    EXPECT_FLOAT_EQ (normalised (target), 0.5f) << "the previous expression still drives the target";
}

TEST_F (MapperFixture, SkewAndWindowShapeTheWrittenValue)
{
    auto& mapper = makeMapper (target);
    juce::String error;
    ASSERT_TRUE (mapper.setExpression ("a", error));

    sources.set ("a", 0.3f);
    EXPECT_FLOAT_EQ (normalised (target), 0.3f) << "skew 1 over 0..1 follows the source";

    mapper.loadFromXml (*element (R"xml(<ConfigurableParamMapper sourceId="a" min="0" max="1" skew="2"/>)xml"), true);
    // The skew is an exponent: 0.5 squared is 0.25.
    sources.set ("a", 0.5f);
    EXPECT_FLOAT_EQ (normalised (target), 0.25f);

    struct Case
    {
        double skew;
        bool symmetric;
        double min, max, base, expected;
    };
    // A symmetric skew bends the distance from the middle: 0.75 lies halfway to the top, 0.5
    // squared is 0.25, and a quarter of the upper half is 0.625. Exponent 0 sends either side to
    // its end of the window but leaves 0.5 in place. Without symmetry, 0 to the power 0 is 1, the
    // window's top. A window may also fall: 0.8 - 0.6 * 0.25 = 0.65.
    const Case cases[] = {
        { 2.0, true, 0.0, 1.0, 0.75, 0.625 },
        { 2.0, true, 0.0, 1.0, 0.25, 0.375 },
        { 0.5, true, 0.0, 1.0, 0.5, 0.5 },
        { 5.0, true, 0.0, 1.0, 0.5, 0.5 },
        { 0.0, true, 0.2, 0.8, 0.5, 0.5 },
        { 0.0, true, 0.2, 0.8, 0.1, 0.2 },
        { 0.0, true, 0.2, 0.8, 0.9, 0.8 },
        { 0.0, false, 0.2, 0.8, 0.0, 0.8 },
        { 1.0, false, 0.8, 0.2, 0.25, 0.65 },
        { 2.0, false, 0.1, 0.5, 0.5, 0.2 },
        { -1.0, false, 0.0, 1.0, 0.0, 1.0 }, // 0 to a negative power clamps to the window's top
    };
    for (const auto& c : cases)
    {
        mapper.getMinValue() = c.min;
        mapper.getMaxValue() = c.max;
        mapper.getSkewValue() = c.skew;
        mapper.getSymmetricSkewValue() = c.symmetric;
        testing_support::pumpMessages (5); // the Values report on the message thread
        EXPECT_NEAR (mapper.map (c.base), c.expected, 1.0e-9) << c.skew << " " << c.base;
        // An exponent of 0 or below, or a window without width, has no inverse to test, so the
        // round trip is limited to the other cases.
        if (c.skew > 0.0 && ! juce::approximatelyEqual (c.min, c.max))
        {
            EXPECT_NEAR (mapper.map (mapper.unmap (c.expected)), c.expected, 1.0e-9) << "unmap inverts map";
        }
    }

    // An empty window unmaps every value to the middle, bent back by the curve.
    mapper.getMinValue() = 0.4;
    mapper.getMaxValue() = 0.4;
    mapper.getSkewValue() = 2.0;
    testing_support::pumpMessages (5);
    // The symmetric switch is still off from the last case, so the middle, 0.5, passes through the
    // inverse of the square and comes out as about 0.707.
    EXPECT_NEAR (mapper.unmap (0.9), std::sqrt (0.5), 1.0e-12);
}

TEST_F (MapperFixture, ResultsOutsideZeroToOneAreClamped)
{
    auto& mapper = makeMapper (target);
    mapper.loadFromXml (*element (R"xml(<ConfigurableParamMapper sourceId="a" min="0.2" max="0.6" skew="1"/>)xml"), true);

    struct Case
    {
        const char* expression;
        float written;
    };
    // The window is 0.2..0.6, so an input of 0.5 lands on 0.2 + 0.4 * 0.5 = 0.4. Anything above 1,
    // infinity included, gives the top; a negative input or not-a-number gives the bottom.
    const Case cases[] = {
        { "1.7", 0.6f },
        { "-3", 0.2f },
        { "log(0 - 1)", 0.2f }, // NaN
        { "1 / 0", 0.6f },
        { "0.5", 0.4f },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        // These expressions name no source, so the value checked next can only come from the write
        // that setExpression makes.
        ASSERT_TRUE (mapper.setExpression (c.expression, error)) << c.expression << ": " << error;
        EXPECT_NEAR (normalised (target), c.written, 1.0e-6f) << c.expression;
    }

    // A falling ramp over the lower half of the source range; the upper half clamps to 0.
    mapper.loadFromXml (*element (R"xml(<ConfigurableParamMapper sourceId="map(a, 0, 0.5, 1, 0)" min="0" max="1" skew="1"/>)xml"), true);
    const std::pair<float, float> ramp[] = { { 0.0f, 1.0f }, { 0.25f, 0.5f }, { 0.5f, 0.0f }, { 0.9f, 0.0f } };
    for (const auto& [source, expected] : ramp)
    {
        sources.set ("a", source);
        EXPECT_NEAR (normalised (target), expected, 1.0e-6f) << source;
        // The input value is clamped as well: at a = 0.9 the ramp gives 1 - 0.9 / 0.5 = -0.8, but
        // 0 is reported.
        EXPECT_NEAR (mapper.getInputValue(), expected, 1.0e-6) << source;
    }
}

TEST_F (MapperFixture, BooleanTargetsSwitchAtTheMiddle)
{
    auto& mapper = makeMapper (switchTarget);
    // The window's ends are given in the switch's own display texts, which stand for 0 and 1.
    mapper.loadFromXml (*element (R"xml(<ConfigurableParamMapper sourceId="a" min="Off" max="On"/>)xml"), true);
    EXPECT_DOUBLE_EQ (mapper.map (0.49), 0.0);
    // The middle itself belongs to the upper half, so 0.5 already switches on.
    EXPECT_DOUBLE_EQ (mapper.map (0.5), 1.0);

    sources.set ("a", 0.49f);
    EXPECT_FALSE (switchTarget.get());
    sources.set ("a", 0.5f);
    EXPECT_TRUE (switchTarget.get());
}

TEST_F (MapperFixture, XmlWindowIsReadAsDisplayTextOfTheTarget)
{
    auto& mapper = makeMapper (*gainTarget);
    mapper.loadFromXml (*element (R"xml(<ConfigurableParamMapper sourceId="b" min="-6 dB" max="+6.02" symmetricSkew="1"/>)xml"), true);

    const auto& range = gainTarget->getNormalisableRange();
    // The text is in decibels but the window is stored normalised: -6 dB is a gain of 10 to the
    // power -0.3, about 0.501, which the target's range then turns into 0..1. The unit may be left
    // out, as in the maximum.
    EXPECT_NEAR ((double) mapper.getMinValue().getValue(), range.convertTo0to1 (std::pow (10.0f, -0.3f)), 1.0e-6);
    EXPECT_NEAR ((double) mapper.getMaxValue().getValue(), range.convertTo0to1 (std::pow (10.0f, 6.02f / 20.0f)), 1.0e-6);
    EXPECT_DOUBLE_EQ ((double) mapper.getSkewValue().getValue(), 1.0) << "no skew attribute reads as exponent 1";
    EXPECT_TRUE ((bool) mapper.getSymmetricSkewValue().getValue());

    struct Case
    {
        const char* xml;
        double skew;
        double min, max;
    };
    const auto unity = range.convertTo0to1 (1.0f);
    // The window ends that are missing read as a gain of 1, not as the values loaded before. A
    // skew that is blank, infinite or not wholly a number reads as 1, while 0 is kept and spaces
    // around a number are ignored. A decibel value beyond the range, such as +99, stops at the end
    // of it.
    const Case cases[] = {
        { R"xml(<M sourceId="a" skew="0"/>)xml", 0.0, unity, unity },
        { R"xml(<M sourceId="a" skew=" 2.5 "/>)xml", 2.5, unity, unity },
        { R"xml(<M sourceId="a" skew="abc"/>)xml", 1.0, unity, unity },
        { R"xml(<M sourceId="a" skew="2x"/>)xml", 1.0, unity, unity },
        { R"xml(<M sourceId="a" skew="inf"/>)xml", 1.0, unity, unity },
        { R"xml(<M sourceId="a" skew=""/>)xml", 1.0, unity, unity },
        { R"xml(<M sourceId="a" min="-inf" max="+99"/>)xml", 1.0, 0.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        mapper.loadFromXml (*element (c.xml), false);
        EXPECT_DOUBLE_EQ ((double) mapper.getSkewValue().getValue(), c.skew) << c.xml;
        EXPECT_NEAR ((double) mapper.getMinValue().getValue(), c.min, 1.0e-6) << c.xml;
        EXPECT_NEAR ((double) mapper.getMaxValue().getValue(), c.max, 1.0e-6) << c.xml;
    }

    // A missing expression reads as the constant 0.
    mapper.loadFromXml (*element (R"xml(<ConfigurableParamMapper min="-inf" max="0"/>)xml"), true);
    EXPECT_TRUE (mapper.hasExpression());
    // An input of 0 selects the window's lower end, and -inf dB is a gain of 0.
    EXPECT_FLOAT_EQ (gainTarget->get(), 0.0f);
}

TEST_F (MapperFixture, OnlyTheNamedSourcesDriveTheMapper)
{
    auto& mapper = makeMapper (target);
    juce::String error;
    ASSERT_TRUE (mapper.setExpression ("a * 2", error));
    EXPECT_EQ (mapper.getSources(), juce::Array<ParamMapperSource*> { sources.findSource ("a") });

    // The target is moved away by hand first, so that any write by the mapper would show.
    target.setValueNotifyingHost (0.9f);
    sources.set ("b", 0.1f);
    EXPECT_FLOAT_EQ (normalised (target), 0.9f) << "b is not named";

    ASSERT_TRUE (mapper.setExpression ("b", error));
    // The new expression wrote b's current 0.1 when it was set, and moving a must no longer
    // disturb that.
    sources.set ("a", 0.05f);
    EXPECT_FLOAT_EQ (normalised (target), 0.1f) << "a was left";
    sources.set ("b", 0.2f);
    EXPECT_FLOAT_EQ (normalised (target), 0.2f);

    // The override of a source drives its mappers once the caller notifies.
    auto* bSource = dynamic_cast<RangedAudioParamMapperSource*> (sources.findSource ("b"));
    bSource->setOverride (0.5f);
    bSource->notifyValueChanged();
    EXPECT_FLOAT_EQ (normalised (target), 0.5f);
    bSource->clearOverride();
    // With the override gone, the source reports its parameter's own value again, still 0.2 from
    // before.
    bSource->notifyValueChanged();
    EXPECT_FLOAT_EQ (normalised (target), 0.2f);

    // A deleted mapper hears nothing more.
    mappers.clear();
    // The mapper reference no longer refers to a live object from here on, so the check goes
    // through the target alone.
    sources.set ("b", 0.7f);
    EXPECT_FLOAT_EQ (normalised (target), 0.2f);
}

TEST_F (MapperFixture, InputValueWithoutExpressionUnmapsTheTarget)
{
    auto& mapper = makeMapper (target);
    mapper.getMinValue() = 0.2;
    mapper.getMaxValue() = 0.6;
    mapper.getSkewValue() = 2.0;
    testing_support::pumpMessages (5);
    target.setValueNotifyingHost (0.3f);
    // Works backwards from the target: 0.3 lies a quarter of the way through 0.2..0.6, and the
    // square root of 0.25 undoes the skew of 2.
    EXPECT_NEAR (mapper.getInputValue(), 0.5, 1.0e-6);
    EXPECT_FLOAT_EQ (normalised (target), 0.3f) << "a mapper without expression writes nothing";
}

TEST_F (MapperFixture, RenamedSourcesAreRenamedInExpressions)
{
    auto& mapper = makeMapper (target);
    juce::String error;
    ASSERT_TRUE (mapper.setExpression ("a + b / 4", error));

    NoticeCounter notices;
    mapper.addListener (&notices);
    sources.renameSource (*sources.findSource ("a"), "alpha");

    EXPECT_EQ (mapper.getExpressionText(), "alpha + b / 4");
    EXPECT_EQ (sources.findSource ("a"), nullptr);
    ASSERT_NE (sources.findSource ("alpha"), nullptr);
    sources.set ("a", 0.5f); // the parameter keeps its own ID
    // The write reaches the target under the new name: 0.5 + 0.1875 = 0.6875.
    EXPECT_NEAR (normalised (target), 0.5f + 0.75f / 4.0f, 1.0e-6f);

    // The old name is free after the rename, so an expression that uses it is refused like any
    // unknown parameter.
    EXPECT_FALSE (mapper.setExpression ("a", error));
    EXPECT_EQ (error, "Parameter ID 'a' does not exist");

    EXPECT_TRUE (testing_support::pumpUntil ([&] { return notices.changed > 0; }));
    // The mapper belongs to the fixture and outlives this local listener, so it must be taken off
    // before the test body ends.
    mapper.removeListener (&notices);
}

TEST_F (MapperFixture, NoticesArrivePostedAndStopWithTheMapper)
{
    auto& mapper = makeMapper (target);
    NoticeCounter notices;
    mapper.addListener (&notices);

    juce::String error;
    ASSERT_TRUE (mapper.setExpression ("a", error));
    sources.set ("a", 0.1f);
    sources.set ("a", 0.2f);
    EXPECT_EQ (notices.changed + notices.updated, 0) << "notices are never synchronous";

    // One new expression gives exactly one changed notice. Two source moves may be merged into a
    // single updated notice, so only a minimum is asked for.
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return notices.changed == 1 && notices.updated >= 1; }));

    // Window changes through the Values are applied on the message thread.
    notices.changed = notices.updated = 0;
    mapper.getMaxValue() = 0.5;
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return notices.changed >= 1; }));
    // The source is still at 0.2, so halving the window's top gives 0.2 * 0.5 = 0.1, written
    // without a further source move.
    EXPECT_FLOAT_EQ (normalised (target), 0.1f);

    // Notices still pending when the mapper goes are dropped.
    notices.changed = notices.updated = 0;
    sources.set ("a", 0.3f);
    // The order matters: the move above leaves a notice waiting, the mapper is deleted before any
    // message is handled, and only then does the pump give that notice its chance to arrive.
    mappers.clear();
    testing_support::pumpMessages (20);
    EXPECT_EQ (notices.changed + notices.updated, 0);
}
