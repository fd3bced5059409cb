/*
 * Turns the values of named parameter sources into writes to parameter targets: a mapper evaluates
 * an expression over the sources, clamps the result to 0..1, bends it by a curve between a minimum
 * and a maximum, and hands the float to its target. A source announces a change under the mapping
 * lock of its set, and the change reaches a mapper directly or through a shared subscription,
 * which refreshes the mappers' common code once and writes their results in batches. Where both
 * locks are held, the mapping lock is taken before the mapper lock, and the mapper lock is
 * released before the target is written. Mapper listeners hear of changes later, from an async
 * update on the message thread.
 */
#include "dsp/core/ParamMapping.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

#include "dsp/core/XmlAttributes.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace lyfx
{
juce::CriticalSection* ParamMapperSource::getMappingLock() const noexcept
{
    // The pointer is loaded once, so the test and the call see the same set. A source that belongs
    // to no set has no mapping lock.
    const auto* owningSet = set.load();
    return owningSet != nullptr ? owningSet->getMappingLock() : nullptr;
}

void ParamMapperSource::addListener (Listener* l)
{
    // The same lock that notifyValueChanged holds, so another thread cannot change the list in the
    // middle of a notification.
    const ScopedOptionalLock lock (getMappingLock());
    listeners.add (l);
}

void ParamMapperSource::removeListener (Listener* l)
{
    const ScopedOptionalLock lock (getMappingLock());
    listeners.remove (l);
}

void ParamMapperSource::notifyValueChanged()
{
    // Held for the whole round of callbacks: ConfigurableParamMapper::sourceValueChanged and
    // SharedMapperSubscriptions::sourceValueChanged rely on it and take no mapping lock
    // themselves.
    const ScopedOptionalLock lock (getMappingLock());
    listeners.call ([this] (Listener& l) { l.sourceValueChanged (this); });
}

//==============================================================================
RangedAudioParamMapperSource::RangedAudioParamMapperSource (juce::RangedAudioParameter& p, const juce::String& sourceId)
    : ParamMapperSource (sourceId.isNotEmpty() ? sourceId : p.getParameterID()),
      parameter (p),
      // Exactly a float parameter (a derived class might read its value otherwise).
      floatParameter (typeid (p) == typeid (juce::AudioParameterFloat) ? static_cast<juce::AudioParameterFloat*> (&p) : nullptr)
{
    // From here on a change of the parameter arrives in parameterValueChanged, on whichever thread
    // made it.
    parameter.addListener (this);
}

RangedAudioParamMapperSource::~RangedAudioParamMapperSource()
{
    parameter.removeListener (this);
}

float RangedAudioParamMapperSource::getValue() const
{
    // An override wins over the parameter. The flag is read before the value, the reverse of the
    // order in which setOverride stores them.
    if (overrideSet.load())
        return overrideValue.load();
    // Other parameter types are asked afresh on every call; the cached conversion below needs the
    // plain float parameter's conversion.
    if (floatParameter == nullptr)
        return parameter.getValue();

    // The normalised value is a function of the parameter's value (its conversion may cost a
    // power): converted once per value, the pair kept in one atomic word.
    const auto value = floatParameter->get();
    // The raw bits serve as the key, so 0 and -0 count as different values, and a value that is
    // not a number can still match itself.
    uint32_t valueBits = 0, normalisedBits = 0;
    std::memcpy (&valueBits, &value, sizeof (value));
    const auto last = lastConversion.load (std::memory_order_relaxed);
    // The upper half holds the value's bits and the lower half the normalised ones: a value of 0.5
    // that normalises to 0.25 is kept as 0x3F0000003E800000. A word of all ones does not count as
    // a stored pair, so a value that would match it is converted again.
    if ((uint32_t) (last >> 32) == valueBits && last != ~uint64_t {})
    {
        // The cast keeps the lower 32 bits, the normalised half.
        normalisedBits = (uint32_t) last;
        float normalised = 0.0f;
        std::memcpy (&normalised, &normalisedBits, sizeof (normalised));
        return normalised;
    }

    const auto normalised = floatParameter->convertTo0to1 (value); // what getValue computes
    std::memcpy (&normalisedBits, &normalised, sizeof (normalised));
    // Relaxed ordering is enough because both halves travel in one word: threads that convert
    // different values at the same time each store a matching pair, and the last one stays.
    lastConversion.store (((uint64_t) valueBits << 32) | normalisedBits, std::memory_order_relaxed);
    return normalised;
}

void RangedAudioParamMapperSource::setOverride (float value)
{
    // Stored before the flag, so a getValue that sees the flag set finds this value and not an
    // earlier one. Listeners are not notified; mappers pick the override up when they next
    // evaluate.
    overrideValue = value;
    overrideSet = true;
}

void RangedAudioParamMapperSource::clearOverride()
{
    // The value itself stays behind, unused until the next setOverride. As there, listeners are
    // not notified.
    overrideSet = false;
}

void RangedAudioParamMapperSource::parameterValueChanged (int, float)
{
    // The new value in the arguments is ignored: listeners ask getValue, so an override that is
    // set stays in force while the parameter moves.
    notifyValueChanged();
}

//==============================================================================
void ParamMapperSourceSet::addSources (const juce::Array<juce::RangedAudioParameter*>& parameters)
{
    for (auto* p : parameters)
        if (p != nullptr)
            addSource (*p);
}

ParamMapperSource* ParamMapperSourceSet::addSource (juce::RangedAudioParameter& parameter)
{
    return addSource (std::make_unique<RangedAudioParamMapperSource> (parameter));
}

ParamMapperSource* ParamMapperSourceSet::addSource (std::unique_ptr<ParamMapperSource> source)
{
    // The set takes ownership of the source, which must not be null.
    const ScopedOptionalLock lock (getMappingLock());
    auto* raw = sources.add (source.release());
    // Gives the source its way to the mapping lock; before this, getMappingLock returns null for
    // it.
    raw->set = this;
    // A source added with an id already in use takes over the lookup, while the earlier one stays
    // in `sources`.
    byId.set (raw->getId(), raw);
    return raw;
}

ParamMapperSource* ParamMapperSourceSet::findSource (const juce::String& sourceId) const
{
    return byId[sourceId];
}

void ParamMapperSourceSet::renameSource (ParamMapperSource& source, const juce::String& newId)
{
    const ScopedOptionalLock lock (getMappingLock());

    // A copy, because source.id is overwritten below and the listeners still need the old name.
    const auto oldId = source.id;
    // A source of another set, or a name that does not change, leaves everything as it was and
    // notifies nobody.
    if (! sources.contains (&source) || oldId == newId)
        return;

    // The old entry may belong to another source with the same id. If A and then B were added as
    // "x", the entry names B, and renaming A to "y" must leave "x" pointing at B.
    if (byId[oldId] == &source)
        byId.remove (oldId);
    source.id = newId;
    byId.set (newId, &source);

    // Called after the lookup is updated, so a listener that looks up newId already finds the
    // source. The lock is still held; mappers take it again in sourceIdChanged, which works
    // because JUCE's critical sections are re-entrant.
    source.listeners.call ([&] (ParamMapperSource::Listener& l) { l.sourceIdChanged (&source, oldId, newId); });
}
} // namespace lyfx

//==============================================================================
juce::Expression ExpressionScope::getSymbolValue (const juce::String& symbol) const
{
    // Sources are looked up first, so a source hides anything JUCE's scope would find under its
    // name.
    if (scopeSources != nullptr)
        if (auto* source = scopeSources->findSource (symbol))
            return juce::Expression ((double) source->getValue());

    // JUCE's scope reports an unknown symbol as an evaluation error, which makes compileExpression
    // refuse the text.
    return juce::Expression::Scope::getSymbolValue (symbol);
}

double ExpressionScope::evaluateFunction (const juce::String& functionName, const double* parameters, int numParameters) const
{
    // Matched by name and number of arguments together; a call that does not match goes on to
    // JUCE's built-in functions.
    if (const auto function = lyfx::ExpressionFunctions::findOwn (functionName, numParameters))
        return lyfx::ExpressionFunctions::apply (*function, parameters, numParameters);

    return juce::Expression::Scope::evaluateFunction (functionName, parameters, numParameters);
}

namespace lyfx
{
namespace
{
    /** b bent by the curve exponent: from 0, or around the middle when symmetric. */
    double applyCurve (double b, double exponent, bool symmetric) noexcept
    {
        // pow (x, 1) is x: the usual straight curve costs nothing.
        const auto bend = [exponent] (double x) { return exponent == 1.0 ? x : std::pow (x, exponent); };
        // With an exponent of 2, an input of 0.25 becomes 0.0625.
        if (! symmetric)
            return bend (b);

        // The distance from the middle, -1..1, is bent and its sign put back. With an exponent of
        // 2, 0.75 gives d = 0.5, bent to 0.25, so 0.625; 0.25 mirrors it to 0.375.
        const auto d = 2.0 * b - 1.0;
        // Compared as floats, so a d that is 0 but for rounding counts as the exact middle and,
        // with a positive exponent, gives 0.5.
        const auto sign = juce::approximatelyEqual ((float) d, 0.0f) ? 0.0 : (d > 0.0 ? 1.0 : -1.0);
        return 0.5 + 0.5 * sign * bend (std::abs (d));
    }

    /** A normalised value: 0..1, with anything that is not a number read as `fallback`. */
    double toNormalised (double v, double fallback) noexcept
    {
        // Tested before the clamp, because comparisons with a value that is not a number are false
        // and jlimit would pass it through. Infinities clamp to 0 or 1.
        return std::isnan (v) ? fallback : juce::jlimit (0.0, 1.0, v);
    }

    /** A normalised value read from a display text; text that converts to no number gives `fallback`. */
    double normalisedFromText (const ParamMapperTarget& target, const juce::String& text, double fallback)
    {
        const auto v = (double) target.getValueForText (text);
        // Stricter than toNormalised: an infinite result also gives the fallback instead of an end
        // of the range.
        return std::isfinite (v) ? juce::jlimit (0.0, 1.0, v) : fallback;
    }
} // namespace

// targetWriter and targetIsBoolean are read from the `target` member, since `t` is empty once
// moved from. The member must therefore stay declared before both of them.
ConfigurableParamMapper::ConfigurableParamMapper (ParamMapperSourceSet* sources, std::unique_ptr<ParamMapperTarget> t,
                                                  std::shared_ptr<SharedExpressionCode> shared)
    : ExpressionScope (sources),
      sourceSet (sources),
      target (std::move (t)),
      targetWriter (target->getWriter()),
      targetIsBoolean (target->isBoolean()),
      sharedCode (std::move (shared))
{
    // The four values are the editable form of the curve; a change to one comes back through
    // valueChanged.
    for (auto* v : { &minValue, &maxValue, &skewValue, &symmetricSkewValue })
        v->addListener (this);
}

// Takes the code from the subscriptions, so mappers that share subscriptions also compile into the
// same code. Without subscriptions the mapper listens to its sources itself.
ConfigurableParamMapper::ConfigurableParamMapper (ParamMapperSourceSet* sources, std::unique_ptr<ParamMapperTarget> t,
                                                  std::shared_ptr<SharedMapperSubscriptions> subscriptions)
    : ConfigurableParamMapper (sources, std::move (t), subscriptions != nullptr ? subscriptions->getCode() : nullptr)
{
    // Moved only here, after the delegated constructor has read the code from it.
    sharedSubscriptions = std::move (subscriptions);
}

ConfigurableParamMapper::ConfigurableParamMapper (ParamMapperSourceSet* sources, juce::RangedAudioParameter& parameter)
    : ConfigurableParamMapper (sources, std::make_unique<RangedAudioParamMapperTarget> (parameter))
{
}

ConfigurableParamMapper::~ConfigurableParamMapper()
{
    // Weak references read null from here on, and a pending async update is dropped before the
    // members it would use are gone.
    masterReference.clear();
    cancelPendingUpdate();

    for (auto* v : { &minValue, &maxValue, &skewValue, &symmetricSkewValue })
        v->removeListener (this);

    // Waits for a notification under way on another thread and keeps new ones out until this
    // mapper is unsubscribed.
    const ScopedOptionalLock mapping (getMappingLock());
    unsubscribeAll();
}

juce::CriticalSection* ConfigurableParamMapper::getMappingLock() const noexcept
{
    // Null without a source set; the mapper lock alone then guards the expression and the curve.
    return sourceSet != nullptr ? sourceSet->getMappingLock() : nullptr;
}

//==============================================================================
void ConfigurableParamMapper::loadFromXml (const juce::XmlElement& element, bool updateNow)
{
    juce::String error;
    // Parsed and compiled before the mapping lock is taken, which keeps that work from holding up
    // source notifications. The error text is not passed on.
    auto compiled = compileExpression (element.getStringAttribute ("sourceId"), error);

    const ScopedOptionalLock mapping (getMappingLock());

    {
        const juce::ScopedLock sl (mapperLock);
        // adoptExpression ends with an update; while `ready` is false that update writes nothing,
        // so the new expression is not sent through the old curve.
        ready = false;
        updateStraightWrite();
    }

    // A refused expression keeps the previous one.
    if (compiled.has_value())
        adoptExpression (std::move (*compiled));

    Curve loaded;
    loaded.min = normalisedFromText (*target, element.getStringAttribute ("min"), 0.0);
    loaded.max = normalisedFromText (*target, element.getStringAttribute ("max"), 1.0);
    loaded.skew = readNumberAttribute (element, "skew").value_or (1.0);
    loaded.symmetric = element.getBoolAttribute ("symmetricSkew", false);

    // Brings the editable values in line with the loaded curve. Their listener is called later, so
    // `curve` is set directly below instead of waiting for valueChanged, which then reads the same
    // numbers back.
    minValue = loaded.min;
    maxValue = loaded.max;
    skewValue = loaded.skew;
    symmetricSkewValue = loaded.symmetric;

    {
        const juce::ScopedLock sl (mapperLock);
        curve = loaded;
        ready = true;
        // `straight` is derived from `ready`, the program and the curve, so it is recomputed after
        // every change to one of them; the batched writes would otherwise use old numbers.
        updateStraightWrite();
    }

    // Without updateNow the target keeps its value until a later source or curve change writes it.
    if (updateNow)
        update();
}

bool ConfigurableParamMapper::setExpression (const juce::String& text, juce::String& error)
{
    // A refused text leaves the current expression, its subscriptions and the target untouched,
    // and `error` says why.
    auto compiled = compileExpression (text, error);
    if (! compiled.has_value())
        return false;

    const ScopedOptionalLock mapping (getMappingLock());
    adoptExpression (std::move (*compiled));
    return true;
}

std::optional<ConfigurableParamMapper::CompiledExpression> ConfigurableParamMapper::compileExpression (const juce::String& text,
                                                                                                       juce::String& error) const
{
    juce::String parseError;
    juce::Expression parsed (text, parseError);
    if (parseError.isNotEmpty())
    {
        error = parseError;
        return std::nullopt;
    }

    // Once the shared code is sealed it is no longer passed on, and the expression is compiled
    // without it.
    auto compiled = ExpressionProgram::compile (parsed, sourceSet, error,
                                                sharedCode != nullptr && ! sharedCode->isSealed() ? sharedCode : nullptr);
    if (! compiled.has_value())
        return std::nullopt;

    // The compiled program mirrors the scope; evaluating once through the scope keeps its
    // errors authoritative.
    juce::String evaluationError;
    // The number is discarded; the call is made for its error, such as the one for an unknown
    // symbol.
    parsed.evaluate (*this, evaluationError);
    if (evaluationError.isNotEmpty())
    {
        error = evaluationError;
        return std::nullopt;
    }

    return CompiledExpression { std::move (parsed), std::move (*compiled) };
}

void ConfigurableParamMapper::adoptExpression (CompiledExpression compiled)
{
    // Callers already hold this lock; taking it again on the same thread is allowed. It spans the
    // whole exchange, so no source notifies between the old subscriptions and the new.
    const ScopedOptionalLock mapping (getMappingLock());

    // Goes by subscribedSources, which still lists the old expression's sources.
    unsubscribeAll();
    {
        const juce::ScopedLock sl (mapperLock);
        expression = std::move (compiled.parsed);
        program = std::move (compiled.program);
        updateStraightWrite();
    }
    // Follows the exchange of the program, whose source list it reads.
    subscribe (program.getSources());

    post (changedPending);
    // Writes the new expression's result at once, except during loadFromXml, where `ready` is
    // still false.
    update();
}

void ConfigurableParamMapper::subscribe (const std::vector<ParamMapperSource*>& sources)
{
    for (auto* source : sources)
    {
        if (sharedSubscriptions != nullptr)
            sharedSubscriptions->add (*source, *this);
        else
            source->addListener (this);
        // Kept as a reference that reads null once the source is destroyed, which unsubscribeAll
        // checks before touching it.
        subscribedSources.add (source);
    }
}

void ConfigurableParamMapper::unsubscribeAll()
{
    // One call is enough here: it takes the mapper out of the entries of every source.
    if (sharedSubscriptions != nullptr)
        sharedSubscriptions->remove (*this);
    else
        for (auto& ref : subscribedSources)
            if (auto* source = ref.get())
                source->removeListener (this);
    subscribedSources.clear();
}

//==============================================================================
inline double ConfigurableParamMapper::clampedInput (bool shared, bool refreshed) const noexcept
{
    // Shared code is evaluated only under the mapping lock, which serialises all its users.
    // (A refreshed value is read inline: every mapper of a network reads one per change.)
    const auto result = shared && refreshed ? program.evaluateRefreshed()
                                            : (shared ? program.evaluate() : program.evaluateAlone());
    // An evaluation that yields no value counts as an input of 0, so the curve's minimum is
    // written.
    return clamped (result.value_or (0.0));
}

void ConfigurableParamMapper::update()
{
    const ScopedOptionalLock mapping (getMappingLock());
    updateUnderMappingLock();
}

inline ConfigurableParamMapper::UpdateWrite ConfigurableParamMapper::evaluateWrite (float& value, bool refreshed) const noexcept
{
    // `none` also suppresses the listeners' update message, whereas `empty` leaves the target
    // alone but still sends it.
    if (! ready)
        return UpdateWrite::none;
    if (program.isEmpty())
        return UpdateWrite::empty;

    // The clamped input is 0..1 already: a straight curve maps it to min + (max - min) x
    // (what mapLocked computes for it, without its checks of the input).
    const auto input = clampedInput (true, refreshed);
    if (curve.isStraight() && ! targetIsBoolean)
    {
        // With min 0.2 and max 0.8 an input of 0.5 gives 0.5. A minimum above the maximum inverts:
        // from 1 to 0, an input of 0.25 gives 0.75.
        const auto v = curve.min + (curve.max - curve.min) * input;
        // With the input clamped, v is not a number only when the limits are unusable; the minimum
        // is then written, or 0 if it is not a number either.
        value = (float) (std::isnan (v) ? toNormalised (curve.min, 0.0) : juce::jlimit (0.0, 1.0, v));
    }
    else
    {
        // Bent curves and boolean targets take the full path, which returns exactly 0 or 1 for a
        // boolean.
        value = (float) mapLocked (input);
    }
    return UpdateWrite::value;
}

void ConfigurableParamMapper::updateUnderMappingLock (bool refreshed)
{
    // Everything that changes the expression, the curve or `ready` holds the mapping lock as
    // well as the mapper lock: with a mapping lock (held here) they cannot change meanwhile, so
    // the mapper lock is needed only without one.
    auto* mappingLock = getMappingLock();
    float value = 0.0f;
    auto write = UpdateWrite::none;
    if (mappingLock != nullptr)
    {
        write = evaluateWrite (value, refreshed);
    }
    else
    {
        const juce::ScopedLock sl (mapperLock);
        write = evaluateWrite (value, refreshed);
    }
    // Not configured yet: there is no write and nothing to tell the listeners.
    if (write == UpdateWrite::none)
        return;

    // The mapper lock is released before the target takes its own locks.
    if (write == UpdateWrite::value)
        target->setValueUnderLock (value, mappingLock);

    post (updatedPending);
}

inline float ConfigurableParamMapper::StraightWrite::valueFor (double result) const noexcept
{
   #if defined(__SSE2__) || defined(_M_X64)
    // clamped (result), then jlimit (0, 1, v), without branches: x >= 0 keeps x (also -0) and
    // gives +0 for anything below 0 or not a number; the minimum with 1 then is the clamp's.
    const auto zeroToOne = [] (double x)
    {
        const auto v = _mm_set_sd (x);
        return _mm_min_sd (_mm_and_pd (_mm_cmpge_sd (v, _mm_setzero_pd()), v), _mm_set_sd (1.0));
    };
    // The result is clamped before the curve and again after it, since the limits themselves may
    // lie outside 0..1. With min 0.2 and span 0.6, a result of 1.5 counts as 1 and gives 0.8.
    const auto v = min + span * _mm_cvtsd_f64 (zeroToOne (result));
    if (std::isnan (v))
        return nanValue;
    return _mm_cvtss_f32 (_mm_cvtsd_ss (_mm_setzero_ps(), zeroToOne (v)));
   #else
    const auto v = min + span * clamped (result);
    return std::isnan (v) ? nanValue : (float) juce::jlimit (0.0, 1.0, v);
   #endif
}

void ConfigurableParamMapper::updateStraightWrite() noexcept
{
    // As evaluateWrite: ready, an expression through the shared code, a straight curve and a
    // target that is not a boolean.
    // (Only for a target that has a writer: the batched writes take it.)
    const auto index = program.getRefreshedIndex (sharedCode.get());
    // The writing code takes the short way for an index of 0 or more; -1 sends the mapper through
    // evaluateWrite instead.
    straight.index = ready && index >= 0 && curve.isStraight() && ! targetIsBoolean && targetWriter != nullptr ? index : -1;
    straight.min = curve.min;
    straight.span = curve.max - curve.min;
    // Worked out ahead, so the write path only has to pick it: the clamped minimum, or 0 if that
    // is not a number.
    straight.nanValue = (float) toNormalised (curve.min, 0.0);
    // The batches hold copies of these numbers, so the subscriptions are told that they changed.
    if (sharedSubscriptions != nullptr)
        sharedSubscriptions->straightWritesChanged();
}

double ConfigurableParamMapper::map (double base) const
{
    const juce::ScopedLock sl (mapperLock);
    return mapLocked (base);
}

double ConfigurableParamMapper::mapLocked (double base) const noexcept
{
    // A base that is not a number maps like 0.
    const auto b = toNormalised (base, 0.0);
    const auto v = curve.min + (curve.max - curve.min) * applyCurve (b, curve.skew, curve.symmetric);
    // A boolean target switches at the middle of the mapped range, not of the input: from 0.5 to 1
    // every input is on.
    if (targetIsBoolean)
        return v >= 0.5 ? 1.0 : 0.0;
    return toNormalised (v, toNormalised (curve.min, 0.0));
}

double ConfigurableParamMapper::unmap (double x) const
{
    const juce::ScopedLock sl (mapperLock);

    // Equal limits map every input to one value, so there is nothing to invert and the middle
    // stands for it. Otherwise an x outside the limits clamps to the nearer end.
    const auto base = juce::approximatelyEqual ((float) curve.min, (float) curve.max)
                          ? 0.5
                          : toNormalised ((x - curve.min) / (curve.max - curve.min), 0.0);
    // The reciprocal exponent undoes the bend. With min 0.2, max 0.8 and skew 2, x = 0.35 gives a
    // base of 0.25 and a result of 0.5, which map turns back into 0.35.
    return toNormalised (applyCurve (base, 1.0 / curve.skew, curve.symmetric), 0.0);
}

double ConfigurableParamMapper::getInputValue() const
{
    const juce::ScopedLock sl (mapperLock);
    // Evaluated apart from the shared code, because only the mapper lock is held here and the
    // shared code needs the mapping lock.
    if (! program.isEmpty())
        return clampedInput (false);
    // Without an expression, the input is the one that would produce the target's present value.
    // unmap takes the mapper lock a second time, which its re-entrance allows.
    return unmap (target->getValue());
}

juce::String ConfigurableParamMapper::getExpressionText() const
{
    const juce::ScopedLock sl (mapperLock);
    // Taken from the parsed expression, so it shows the new names after a source was renamed.
    return expression.has_value() ? expression->toString() : juce::String();
}

bool ConfigurableParamMapper::hasExpression() const
{
    const juce::ScopedLock sl (mapperLock);
    return expression.has_value();
}

juce::Array<ParamMapperSource*> ConfigurableParamMapper::getSources() const
{
    // The list is copied under the lock; the sources in it still belong to their set.
    const juce::ScopedLock sl (mapperLock);
    juce::Array<ParamMapperSource*> result;
    for (auto* source : program.getSources())
        result.add (source);
    return result;
}

//==============================================================================
ConfigurableParamMapper::Curve ConfigurableParamMapper::readCurveFromValues() const
{
    // Numbers are taken as they are, without clamping. The mapping functions clamp their results
    // and replace those that are not numbers.
    Curve c;
    c.min = (double) minValue.getValue();
    c.max = (double) maxValue.getValue();
    c.skew = (double) skewValue.getValue();
    c.symmetric = (bool) symmetricSkewValue.getValue();
    return c;
}

void ConfigurableParamMapper::valueChanged (juce::Value&)
{
    const ScopedOptionalLock mapping (getMappingLock());
    {
        const juce::ScopedLock sl (mapperLock);
        // Rereads all four values whichever one changed, so several callbacks after one edit end
        // at the same curve.
        curve = readCurveFromValues();
        updateStraightWrite();
    }
    post (changedPending);
    update();
}

void ConfigurableParamMapper::sourceValueChanged (ParamMapperSource*)
{
    // Sources notify under the mapping lock of their set, which is this mapper's.
    updateUnderMappingLock();
}

void ConfigurableParamMapper::sourceIdChanged (ParamMapperSource*, const juce::String& oldId, const juce::String& newId)
{
    const ScopedOptionalLock mapping (getMappingLock());
    {
        const juce::ScopedLock sl (mapperLock);
        if (! expression.has_value() || oldId == newId)
            return;
        // Only the parsed text changes: the program refers to the sources themselves, so it needs
        // neither compiling nor an update. The scope's own id confines the renaming to symbols of
        // this mapper.
        expression = expression->withRenamedSymbol (juce::Expression::Symbol (getScopeUID(), oldId), newId, *this);
    }
    // Announces a changed mapping without an update, since the output value stays the same.
    post (changedPending);
}

//==============================================================================
void ConfigurableParamMapper::addListener (Listener* l)
{
    listeners.add (l);
    // An atomic summary that lets post, on whatever thread it runs, decide without touching the
    // listener list.
    hasListeners = ! listeners.isEmpty();
}

void ConfigurableParamMapper::removeListener (Listener* l)
{
    listeners.remove (l);
    hasListeners = ! listeners.isEmpty();
}

void ConfigurableParamMapper::post (std::atomic<bool>& flag)
{
    // Only the message thread reads the flags, after the async update that follows (a release
    // store is a plain store, where the default ordering would cost a full fence per write).
    flag.store (true, std::memory_order_release);
    // Without listeners the flag stays set, so a listener added later may first hear of an earlier
    // change once another post triggers the update. Several posts before the callback end in one
    // call.
    if (hasListeners.load (std::memory_order_relaxed))
        triggerAsyncUpdate();
}

void ConfigurableParamMapper::handleAsyncUpdate()
{
    // A listener may delete this mapper. The weak reference then reads null and stops the round
    // before it touches the object again.
    const juce::WeakReference<ConfigurableParamMapper> self (this);
    struct GoneChecker
    {
        const juce::WeakReference<ConfigurableParamMapper>& ref;
        bool shouldBailOut() const noexcept { return ref == nullptr; }
    } gone { self };

    // Cleared before the calls, so a change made by a listener sets it again and brings another
    // round.
    if (changedPending.exchange (false))
        listeners.callChecked (gone, [this] (Listener& l) { l.mappingChanged (*this); });

    // `self` is tested first, because the flag is a member and may be gone after the first round
    // of calls.
    if (self != nullptr && updatedPending.exchange (false))
        listeners.callChecked (gone, [this] (Listener& l) { l.mappingUpdated (*this); });
}

//==============================================================================
SharedMapperSubscriptions::SharedMapperSubscriptions (std::shared_ptr<SharedExpressionCode> sharedCode) : code (std::move (sharedCode)) {}

SharedMapperSubscriptions::~SharedMapperSubscriptions()
{
    // Mappers remove themselves before they go; this only covers sources still listened to.
    for (auto& entry : entries)
        if (auto* source = entry.reference.get())
            source->removeListener (this);
}

void SharedMapperSubscriptions::add (ParamMapperSource& source, ConfigurableParamMapper& mapper)
{
    for (auto& entry : entries)
    {
        // The address alone does not identify a source: a new one may lie where a destroyed one
        // was, so the reference must still be alive too.
        if (entry.source == &source && entry.reference.get() != nullptr)
        {
            // A mapper is entered once per source, so one change does not write its target twice.
            if (std::find (entry.mappers.begin(), entry.mappers.end(), &mapper) == entry.mappers.end())
            {
                entry.mappers.push_back (&mapper);
                resizeBatch (entry);
            }
            return;
        }
    }

    entries.push_back ({ &source, &source, { &mapper }, {} });
    resizeBatch (entries.back());
    // One registration per source serves its whole list of mappers, which is what lets a change
    // refresh the shared code just once.
    source.addListener (this);
}

void SharedMapperSubscriptions::resizeBatch (Entry& entry)
{
    auto& batch = entry.batch;
    // Rounded up to even for the pairwise loads in writeBatch: 3 mappers get 4 places. The spare
    // place has min 0 and span 0, so it yields 0.
    const auto n = entry.mappers.size(), padded = n + (n & 1);
    batch.version = 0;
    batch.indices.assign (padded, 0);
    batch.mins.assign (padded, 0.0);
    batch.spans.assign (padded, 0.0);
    batch.nanValues.assign (padded, 0.0);
    // For 5 mappers there are 8 places: the second store covers 4 to 7, with mapper 4, the spare
    // place and two zeros.
    batch.values.assign ((n + 3) / 4 * 4, 0.0f); // written four at a time
    // The targets stand in the order of the mappers, so a change to the list has to come through
    // here before the next write.
    batch.targets.clear();
    for (auto* mapper : entry.mappers)
        batch.targets.push_back (mapper->target.get());
    const auto* writer = entry.mappers.empty() ? nullptr : entry.mappers.front()->targetWriter;
    const auto shared = std::all_of (entry.mappers.begin(), entry.mappers.end(), [writer] (auto* m) { return m->targetWriter == writer; });
    // A prepared layout needs one writer common to the entire list; otherwise it stays null.
    batch.layout = writer != nullptr && shared ? entry.mappers.front()->targetWriter->prepareBatch (batch.targets.data(), (int) n) : nullptr;
}

void SharedMapperSubscriptions::makeBatch (Entry& entry) noexcept
{
    auto& batch = entry.batch;
    const auto& mappers = entry.mappers;
    // Recorded even if the batch turns out unusable, so that finding is kept until the version
    // changes again instead of being repeated at every source change.
    batch.version = version.load (std::memory_order_relaxed);
    batch.usable = ! mappers.empty() && batch.targets.size() == mappers.size();
    batch.writer = batch.usable ? mappers.front()->targetWriter : nullptr;
    for (size_t m = 0; m < mappers.size() && batch.usable; ++m)
    {
        // As writeRefreshed's straight writes: one writer, one source set (so one mapping lock).
        const auto& mapper = *mappers[m];
        const auto& straight = mapper.straight;
        // A single mapper that does not qualify ends the loop and sends the whole entry through
        // writeRefreshed.
        batch.usable = straight.index >= 0 && mapper.targetWriter == batch.writer && mapper.sourceSet == mappers.front()->sourceSet;
        // The stored index is translated into a position in the refreshed values once here, not at
        // every write.
        batch.indices[m] = batch.usable ? code->placeOf (straight.index) : 0;
        batch.mins[m] = straight.min;
        batch.spans[m] = straight.span;
        batch.nanValues[m] = (double) straight.nanValue;
    }
}

void SharedMapperSubscriptions::writeBatch (Entry& entry, const double* refreshedValues, const juce::CriticalSection* mappingLock) noexcept
{
    // StraightWrite::valueFor, two mappers at a time (padded with index 0 and a span of 0).
    auto& batch = entry.batch;
    const auto n = (int) entry.mappers.size();
    const auto* indices = batch.indices.data();
    const auto* mins = batch.mins.data();
    const auto* spans = batch.spans.data();
    const auto* nanValues = batch.nanValues.data();
    auto* values = batch.values.data();
   #if defined(__SSE2__) || defined(_M_X64)
    const auto zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
    const auto zeroToOne = [&] (__m128d x) { return _mm_min_pd (_mm_and_pd (_mm_cmpge_pd (x, zero), x), one); };
    const auto pairAt = [&] (int m)
    {
        // Neighbouring mappers may read positions far apart, so the two halves are loaded
        // separately: mapper m into the lower, m + 1 into the upper.
        const auto result = _mm_loadh_pd (_mm_load_sd (refreshedValues + indices[m]), refreshedValues + indices[m + 1]);
        const auto v = _mm_add_pd (_mm_loadu_pd (mins + m), _mm_mul_pd (_mm_loadu_pd (spans + m), zeroToOne (result)));
        // A value compares as unordered with itself exactly when it is not a number; the mask then
        // picks the stored replacement for that half alone.
        const auto notANumber = _mm_cmpunord_pd (v, v);
        const auto written = _mm_or_pd (_mm_and_pd (notANumber, _mm_loadu_pd (nanValues + m)), _mm_andnot_pd (notANumber, zeroToOne (v)));
        return _mm_cvtpd_ps (written);
    };
    // Stored four at a time: the writer reads them four at a time, and a load that spans two
    // stores still on their way would wait for both to land.
    for (int m = 0; m < n; m += 4)
        _mm_storeu_ps (values + m, _mm_movelh_ps (pairAt (m), m + 2 < n ? pairAt (m + 2) : _mm_setzero_ps()));
   #else
    for (int m = 0; m < n; ++m)
        values[m] = entry.mappers[(size_t) m]->straight.valueFor (refreshedValues[indices[m]]);
   #endif

    // The layout was prepared by resizeBatch for this very list of targets. Without one, the
    // writer gets the plain target list.
    if (batch.layout != nullptr)
        batch.writer->setValuesUnderLock (*batch.layout, batch.targets.data(), values, n, mappingLock);
    else
        batch.writer->setValuesUnderLock (batch.targets.data(), values, n, mappingLock);
    // Posted after the write, so a listener that is told of the update does not find the old
    // value.
    for (auto* mapper : entry.mappers)
        mapper->post (mapper->updatedPending);
}

void SharedMapperSubscriptions::remove (ConfigurableParamMapper& mapper)
{
    for (auto entry = entries.begin(); entry != entries.end();)
    {
        const auto before = entry->mappers.size();
        entry->mappers.erase (std::remove (entry->mappers.begin(), entry->mappers.end(), &mapper), entry->mappers.end());
        // An entry stays while it has mappers and its source lives. Entries of destroyed sources
        // are dropped here too, even if they did not contain this mapper.
        if (! entry->mappers.empty() && entry->reference.get() != nullptr)
        {
            // Entries that did not lose a mapper keep their prepared batch.
            if (entry->mappers.size() != before)
                resizeBatch (*entry);
            ++entry;
            continue;
        }
        // The last mapper has gone, so a source that is still alive need not notify any more.
        if (auto* source = entry->reference.get())
            source->removeListener (this);
        entry = entries.erase (entry);
    }
}

void SharedMapperSubscriptions::sourceValueChanged (ParamMapperSource* source)
{
    // Sources notify under the mapping lock of their set, which serialises the shared code.
    for (auto& entry : entries)
    {
        if (entry.source != source)
            continue;
        // Sealed code is refreshed once and the mappers then read their results from it; until it
        // is sealed, each mapper evaluates on its own.
        const auto refreshed = code != nullptr && code->isSealed();
        if (refreshed)
            code->refresh();
        auto* mappingLock = entry.mappers.empty() ? nullptr : entry.mappers.front()->getMappingLock();
        // Batched writes skip the mapper locks, which is allowed only under a mapping lock.
        // Without one, updateUnderMappingLock takes each mapper's own lock.
        if (! refreshed || mappingLock == nullptr)
        {
            for (size_t m = 0; m < entry.mappers.size(); ++m)
                entry.mappers[m]->updateUnderMappingLock (refreshed);
            return;
        }
        auto& batch = entry.batch;
        // A mapper's expression, curve or readiness may have changed since the batch was filled.
        if (batch.version != version.load (std::memory_order_relaxed))
            makeBatch (entry);
        if (const auto* refreshedValues = code->getRefreshedValues(); batch.usable && refreshedValues != nullptr)
            writeBatch (entry, refreshedValues, mappingLock);
        else
            writeRefreshed (entry.mappers, mappingLock);
        return;
    }
}

// The list must not be empty, since its first mapper is read below; for an empty list
// sourceValueChanged has a null lock and returns earlier. The batches are gathered in arrays on
// the stack.
void SharedMapperSubscriptions::writeRefreshed (const std::vector<ConfigurableParamMapper*>& mappers,
                                                const juce::CriticalSection* mappingLock) noexcept
{
    // What each mapper's updateUnderMappingLock would do, in the same order, with the writes of
    // consecutive mappers whose targets share a writer handed over together.
    constexpr int batchSize = 32;
    ParamMapperTarget* targets[batchSize];
    ConfigurableParamMapper* written[batchSize];
    float values[batchSize];
    ParamMapperTargetWriter* writer = nullptr;
    int n = 0;
    const auto* refreshedValues = code->getRefreshedValues();
    const auto flush = [&]
    {
        if (n == 0)
            return;
        writer->setValuesUnderLock (targets, values, n, mappingLock);
        // Each mapper's update is posted after its value was handed over, as in the single write.
        for (int k = 0; k < n; ++k)
            written[k]->post (written[k]->updatedPending);
        n = 0;
    };

    // A mapper of the first one's source set has its mapping lock.
    const auto* const lockedSet = mappers.front()->sourceSet;
    for (auto* mapper : mappers)
    {
        float value = 0.0f;
        if (const auto& straight = mapper->straight; straight.index >= 0 && refreshedValues != nullptr && mapper->sourceSet == lockedSet)
        {
            // The usual write, decided when the mapper was configured (its target has a writer).
            value = straight.valueFor (refreshedValues[code->placeOf (straight.index)]);
        }
        else if (mapper->targetWriter == nullptr || mapper->getMappingLock() != mappingLock)
        {
            // The values gathered so far go first, so targets are written in the order of the
            // mappers.
            flush();
            mapper->updateUnderMappingLock (true);
            continue;
        }
        else
        {
            const auto write = mapper->evaluateWrite (value, true);
            // A mapper that is not ready writes and posts nothing, so the gathered batch can
            // simply go on.
            if (write == ConfigurableParamMapper::UpdateWrite::none)
                continue;
            if (write == ConfigurableParamMapper::UpdateWrite::empty)
            {
                // Nothing is written for this mapper, but its post must follow those of the
                // mappers before it.
                flush();
                mapper->post (mapper->updatedPending);
                continue;
            }
        }

        // A batch ends when the writer changes or the arrays are full: 70 mappers with one writer
        // go out as 32, 32 and 6. For the first mapper nothing is gathered yet, so this just sets
        // the writer.
        if (mapper->targetWriter != writer || n == batchSize)
        {
            flush();
            writer = mapper->targetWriter;
        }
        targets[n] = mapper->target.get();
        written[n] = mapper;
        values[n] = value;
        ++n;
    }
    // Hands over the last batch, which no later mapper would push out.
    flush();
}

void SharedMapperSubscriptions::sourceIdChanged (ParamMapperSource* source, const juce::String& oldId, const juce::String& newId)
{
    // Entries are found by the source's address, so a rename leaves the subscriptions as they are
    // and just the mappers' texts follow it.
    for (auto& entry : entries)
        if (entry.source == source)
            for (auto* mapper : entry.mappers)
                mapper->sourceIdChanged (source, oldId, newId);
}
} // namespace lyfx
