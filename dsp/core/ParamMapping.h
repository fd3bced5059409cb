#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>

#include "dsp/core/ExpressionProgram.h"
#include "dsp/core/ProcessorOwner.h"

/*  Locking of the mapping chain
    ----------------------------
    A source set may carry a mapping lock: the processor lock of the owner whose node tree maps
    from it (`lyfx::Processor::setOwner` hands it over). Every step of the chain that touches
    shared state runs under that lock, taken first:
      - a source tells its mappers about a change (`ParamMapperSource::notifyValueChanged`),
      - a mapper changes its subscriptions, configures itself, evaluates and writes its target,
      - a mapper is destroyed.
    Parsing and compiling an expression read only its text and the set, so they run before the
    lock is taken: a long expression keeps neither the audio thread nor automation waiting.
    A mapper's own `mapperLock` is taken last and is never held while another lock is taken, so
    the order is: parameter listener locks, then the processor lock, then a mapper lock. Whatever
    changes a mapper's expression or curve holds the mapping lock too, so an update under the
    mapping lock reads them without the mapper lock. Mappers that share their expression code
    hear each source through one `SharedMapperSubscriptions` listener. Code
    that already holds the processor lock (configuration loads, reloads of a reverb network)
    may therefore configure and update mappers freely; a source change on another thread waits
    for it, and updates of one target are written in the order they were evaluated.
    Without a mapping lock (no owner) nothing is locked and the chain must be used from one
    thread at a time. */

namespace lyfx
{
class ParamMapperSourceSet;

/** A named, normalised value that mapping expressions can read (a plug-in parameter). */
class ParamMapperSource
{
public:
    /** Hears about a source's value and ID. */
    class Listener
    {
    public:
        /** The source's ID changed from oldId to newId. */
        virtual void sourceIdChanged (ParamMapperSource*, const juce::String& oldId, const juce::String& newId) {}
        /** The source's value changed. */
        virtual void sourceValueChanged (ParamMapperSource*) = 0;

    protected:
        ~Listener() = default;
    };

    explicit ParamMapperSource (const juce::String& sourceId) : id (sourceId) {}
    virtual ~ParamMapperSource() { masterReference.clear(); }

    /** The ID under which expressions name this source. */
    virtual juce::String getId() const { return id; }
    /** The source's normalised value, 0 to 1. */
    virtual float getValue() const = 0;
    /** The underlying parameter, if any. */
    virtual juce::RangedAudioParameter* getParameter() const { return nullptr; }

    /** Adds a listener (under the mapping lock of the source's set). */
    void addListener (Listener* l);
    /** Removes a listener (under the mapping lock of the source's set). */
    void removeListener (Listener* l);

    /** Tells every listener that the value changed, on the calling thread, under the mapping
        lock of the source's set. */
    void notifyValueChanged();

protected:
    juce::ListenerList<Listener> listeners;
    juce::String id;

private:
    friend class ParamMapperSourceSet;
    juce::CriticalSection* getMappingLock() const noexcept;

    std::atomic<const ParamMapperSourceSet*> set { nullptr };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParamMapperSource)
    JUCE_DECLARE_NON_COPYABLE (ParamMapperSource)
};

/** A source over one ranged plug-in parameter, with an optional override value. */
class RangedAudioParamMapperSource : public ParamMapperSource,
                                     private juce::AudioProcessorParameter::Listener
{
public:
    /** Listens to the parameter; an empty ID takes the parameter's own ID. */
    RangedAudioParamMapperSource (juce::RangedAudioParameter& parameter, const juce::String& sourceId = {});
    ~RangedAudioParamMapperSource() override;

    float getValue() const override;
    juce::RangedAudioParameter* getParameter() const override { return &parameter; }

    /** Makes the source report `value` instead of the parameter's value. The caller then calls
        `notifyValueChanged`. */
    void setOverride (float value);
    /** Goes back to reporting the parameter's value. The caller then calls `notifyValueChanged`. */
    void clearOverride();
    bool hasOverride() const noexcept { return overrideSet.load(); }

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    juce::RangedAudioParameter& parameter;
    juce::AudioParameterFloat* const floatParameter; // the same parameter when it is one
    std::atomic<float> overrideValue { 0.0f };
    std::atomic<bool> overrideSet { false };
    /** A float parameter's last value and its normalised value (bits of both), so reading the
        source again costs no conversion while the value stays. */
    mutable std::atomic<uint64_t> lastConversion { ~uint64_t {} };
};

/** The set of mapper sources of a plug-in, found by ID. */
class ParamMapperSourceSet
{
public:
    ParamMapperSourceSet() = default;
    virtual ~ParamMapperSourceSet() = default;

    /** Adds one source per parameter, each keyed by the parameter's ID. */
    void addSources (const juce::Array<juce::RangedAudioParameter*>& parameters);
    /** Adds a source over one parameter and returns it. */
    ParamMapperSource* addSource (juce::RangedAudioParameter& parameter);
    /** Adopts a source. A later source with the same ID replaces the earlier one in lookups. */
    ParamMapperSource* addSource (std::unique_ptr<ParamMapperSource> source);
    /** The source with this ID, or null. */
    ParamMapperSource* findSource (const juce::String& sourceId) const;
    /** Every source, in the order of adding. */
    const juce::OwnedArray<ParamMapperSource>& getSources() const noexcept { return sources; }

    /** Gives an adopted source a new ID: lookups find it under the new ID only, and its
        listeners hear `sourceIdChanged` (mappers rename the symbol in their expressions). */
    void renameSource (ParamMapperSource& source, const juce::String& newId);

    /** Sets the lock under which the chain from these sources runs (see the top of this file);
        null for none. */
    void setMappingLock (juce::CriticalSection* lock) noexcept { mappingLock = lock; }
    juce::CriticalSection* getMappingLock() const noexcept { return mappingLock.load(); }

private:
    juce::OwnedArray<ParamMapperSource> sources;
    juce::HashMap<juce::String, ParamMapperSource*> byId;
    std::atomic<juce::CriticalSection*> mappingLock { nullptr };

    JUCE_DECLARE_NON_COPYABLE (ParamMapperSourceSet)
};

class ParamMapperTarget;

/** Writes several mapper targets of one owner in one call: the writes that mappers sharing their
    subscriptions make after one source change (see `SharedMapperSubscriptions`). */
class ParamMapperTargetWriter
{
public:
    /** What a writer keeps to write one list of targets together (see `prepareBatch`). */
    class BatchLayout
    {
    public:
        virtual ~BatchLayout() = default;
    };

    /** Writes `values[i]` to `targets[i]` for i < n, in that order, exactly as each target's
        `setValueUnderLock (values[i], heldLock)` would. Every target returns this writer from
        `getWriter`. */
    virtual void setValuesUnderLock (ParamMapperTarget* const* targets, const float* values, int n,
                                     const juce::CriticalSection* heldLock) = 0;

    /** Prepares writes of exactly these targets in this order (off the audio thread; may
        allocate). Null (the default): nothing to prepare. */
    virtual std::unique_ptr<BatchLayout> prepareBatch (ParamMapperTarget* const* targets, int n)
    {
        juce::ignoreUnused (targets, n);
        return nullptr;
    }

    /** setValuesUnderLock for the targets `layout` was prepared for by this writer. */
    virtual void setValuesUnderLock (const BatchLayout& layout, ParamMapperTarget* const* targets, const float* values, int n,
                                     const juce::CriticalSection* heldLock)
    {
        juce::ignoreUnused (layout);
        setValuesUnderLock (targets, values, n, heldLock);
    }

protected:
    ~ParamMapperTargetWriter() = default;
};

/** Something a mapper writes: a normalised value with text conversion. */
class ParamMapperTarget
{
public:
    virtual ~ParamMapperTarget() = default;
    /** Display text of a normalised value. */
    virtual juce::String getText (float normalisedValue) const = 0;
    /** Normalised value of a display text. */
    virtual float getValueForText (const juce::String& text) const = 0;
    virtual juce::String getLabel() const = 0;
    virtual const juce::NormalisableRange<float>& getNormalisableRange() const = 0;
    /** Current normalised value. */
    virtual float getValue() const = 0;
    /** Sets the normalised value and notifies. */
    virtual void setValue (float normalisedValue) = 0;
    /** setValue called by a mapper that holds `heldLock` (its mapping lock, may be null): a
        target guarded by the same lock may skip taking it. */
    virtual void setValueUnderLock (float normalisedValue, const juce::CriticalSection* heldLock)
    {
        juce::ignoreUnused (heldLock);
        setValue (normalisedValue);
    }
    virtual bool isBoolean() const { return false; }
    /** The writer that takes this target's writes together with those of its kind (null: the
        target is written on its own). Fixed for the target's lifetime. */
    virtual ParamMapperTargetWriter* getWriter() const noexcept { return nullptr; }
};

/** A mapper target over one ranged parameter. */
class RangedAudioParamMapperTarget : public ParamMapperTarget
{
public:
    explicit RangedAudioParamMapperTarget (juce::RangedAudioParameter& p) : parameter (p) {}

    juce::String getText (float v) const override { return parameter.getText (v, 1000); }
    float getValueForText (const juce::String& text) const override { return parameter.getValueForText (text); }
    juce::String getLabel() const override { return parameter.getLabel(); }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return parameter.getNormalisableRange(); }
    float getValue() const override { return parameter.getValue(); }
    void setValue (float v) override { parameter.setValueNotifyingHost (v); }
    bool isBoolean() const override { return dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr; }

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

private:
    juce::RangedAudioParameter& parameter;
};
} // namespace lyfx

//==============================================================================
/** The scope in which mapping expressions are evaluated: a symbol is the normalised value of
    the mapper source with that ID, and a small function library extends the default one
    (pow, exp, log, lt, le, gt, ge, eq, ne, if, and, or, not, pi, map; see
    `lyfx::ExpressionFunctions`). Unknown symbols and functions are evaluation errors. */
class ExpressionScope : public juce::Expression::Scope
{
public:
    explicit ExpressionScope (const lyfx::ParamMapperSourceSet* sources) : scopeSources (sources) {}

    juce::Expression getSymbolValue (const juce::String& symbol) const override;
    double evaluateFunction (const juce::String& functionName, const double* parameters, int numParameters) const override;

private:
    const lyfx::ParamMapperSourceSet* scopeSources;
};

namespace lyfx
{
class ConfigurableParamMapper;

/** The subscriptions of mappers that share one `SharedExpressionCode` (the mappers of one reverb
    network): each source they name is listened to once, and a change of it refreshes the
    shared code once and then has every mapper that names the source write its target, in the
    order they subscribed. Runs under the sources' mapping lock, as each mapper would; mappers
    add and remove themselves (allocating only when they subscribe). */
class SharedMapperSubscriptions : private ParamMapperSource::Listener
{
public:
    explicit SharedMapperSubscriptions (std::shared_ptr<SharedExpressionCode> code);
    ~SharedMapperSubscriptions();

    /** The code the subscribed mappers share. */
    const std::shared_ptr<SharedExpressionCode>& getCode() const noexcept { return code; }

private:
    friend class ConfigurableParamMapper;

    /** The writes of an entry's mappers when each takes its straight write through one writer
        (the usual case, a reverb network's fields): what `StraightWrite::valueFor` reads, per
        mapper, padded to pairs. Made again after any mapper's straight write changed. */
    struct Batch
    {
        uint32_t version = 0; // the subscriptions' version it was made for (0: none)
        bool usable = false;
        ParamMapperTargetWriter* writer = nullptr;
        std::vector<int> indices;
        std::vector<double> mins, spans, nanValues;
        std::vector<ParamMapperTarget*> targets;
        std::vector<float> values; // the values written, one per mapper
        std::unique_ptr<ParamMapperTargetWriter::BatchLayout> layout; // the writer's, for `targets`
    };

    /** One source and the mappers that name it. */
    struct Entry
    {
        ParamMapperSource* source = nullptr;
        juce::WeakReference<ParamMapperSource> reference;
        std::vector<ConfigurableParamMapper*> mappers;
        Batch batch;
    };

    void add (ParamMapperSource& source, ConfigurableParamMapper& mapper);
    void remove (ConfigurableParamMapper& mapper);
    /** Sizes an entry's batch for its mappers, lists their targets and has a writer they all
        share prepare for them (allocates); marks the batch to be made again. */
    static void resizeBatch (Entry& entry);
    /** Makes an entry's batch for the current straight writes (allocates nothing); the caller
        holds the mapping lock. */
    void makeBatch (Entry& entry) noexcept;
    /** The batch's writes after a refresh: what writeRefreshed would do for its mappers. */
    void writeBatch (Entry& entry, const double* refreshedValues, const juce::CriticalSection* mappingLock) noexcept;
    /** A mapper's straight write changed (under the mapping lock): batches are made again. */
    void straightWritesChanged() noexcept
    {
        if (version.fetch_add (1, std::memory_order_relaxed) + 1 == 0) // (0 marks a batch never made)
            version.fetch_add (1, std::memory_order_relaxed);
    }
    void sourceValueChanged (ParamMapperSource*) override;
    void sourceIdChanged (ParamMapperSource*, const juce::String& oldId, const juce::String& newId) override;
    /** Has every mapper write its target after a refresh of the code, under `mappingLock`
        (theirs); targets that share a writer are handed to it together. */
    void writeRefreshed (const std::vector<ConfigurableParamMapper*>& mappers, const juce::CriticalSection* mappingLock) noexcept;

    std::shared_ptr<SharedExpressionCode> code;
    std::vector<Entry> entries;
    std::atomic<uint32_t> version { 1 };

    JUCE_DECLARE_NON_COPYABLE (SharedMapperSubscriptions)
};

/** Binds one target to an expression over mapper sources. Whenever a source that the
    expression names changes, the expression is evaluated, clamped to 0..1, bent by the skew
    curve, scaled into the min..max window of the target's normalised range and written to the
    target, synchronously on the thread of the change. Evaluation uses a program compiled when
    the expression is set, so an update allocates nothing. */
class ConfigurableParamMapper : public juce::Value::Listener,
                                public ParamMapperSource::Listener,
                                public ExpressionScope,
                                private juce::AsyncUpdater
{
public:
    /** Hears about a mapper's configuration and writes, later, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The expression, the window or curve, or a source name changed. */
        virtual void mappingChanged (ConfigurableParamMapper&) {}
        /** The target has been written (several writes may be reported once). */
        virtual void mappingUpdated (ConfigurableParamMapper&) {}
    };

    /** A mapper writing `target`, looking its symbols up in `sources` (may be null). With
        `sharedCode`, expressions compiled before that code is sealed are compiled into it too,
        so mappers of one set share the work of their common subexpressions (see
        `SharedExpressionCode`; it must then be sealed from the thread that configures them). */
    ConfigurableParamMapper (ParamMapperSourceSet* sources, std::unique_ptr<ParamMapperTarget> target,
                             std::shared_ptr<SharedExpressionCode> sharedCode = {});
    /** A mapper whose expressions compile into the subscriptions' shared code and which hears
        its sources through them (one listener per source for all such mappers). */
    ConfigurableParamMapper (ParamMapperSourceSet* sources, std::unique_ptr<ParamMapperTarget> target,
                             std::shared_ptr<SharedMapperSubscriptions> subscriptions);
    /** A mapper writing a ranged parameter. */
    ConfigurableParamMapper (ParamMapperSourceSet* sources, juce::RangedAudioParameter& parameter);
    ~ConfigurableParamMapper() override;

    /** Configures expression, window and curve from a "ConfigurableParamMapper" element and,
        when updateNow is true, writes the target. A refused expression keeps the previous one. */
    void loadFromXml (const juce::XmlElement& element, bool updateNow);

    /** Parses, checks and compiles an expression over source IDs. On success adopts it,
        subscribes to its sources, writes the target and returns true; otherwise returns false
        with the reason in `error` and keeps the previous expression. */
    bool setExpression (const juce::String& text, juce::String& error);

    /** Evaluates the expression and writes the target (nothing while a load is in progress). */
    void update();

    /** The normalised target value for a base value of 0..1. */
    double map (double base) const;
    /** The base value that would give this normalised target value. */
    double unmap (double normalisedTargetValue) const;
    /** The expression's clamped value, or without an expression the base of the target's value. */
    double getInputValue() const;

    /** The expression as text (empty without one). */
    juce::String getExpressionText() const;
    bool hasExpression() const;
    /** The sources the expression names. */
    juce::Array<ParamMapperSource*> getSources() const;

    /** Lower end of the output window (a normalised target value). */
    juce::Value& getMinValue() noexcept { return minValue; }
    /** Upper end of the output window. */
    juce::Value& getMaxValue() noexcept { return maxValue; }
    /** The curve exponent. */
    juce::Value& getSkewValue() noexcept { return skewValue; }
    /** Whether the curve bends around the middle. */
    juce::Value& getSymmetricSkewValue() noexcept { return symmetricSkewValue; }

    ParamMapperTarget& getTarget() const noexcept { return *target; }

    void addListener (Listener* l);
    void removeListener (Listener* l);

    /** One of the four Values changed (message thread): re-reads them and writes the target. */
    void valueChanged (juce::Value&) override;
    /** A subscribed source changed: writes the target. */
    void sourceValueChanged (ParamMapperSource*) override;
    /** A subscribed source was renamed: renames the symbol in the expression. */
    void sourceIdChanged (ParamMapperSource*, const juce::String& oldId, const juce::String& newId) override;

private:
    friend class SharedMapperSubscriptions;

    /** The output window and curve, copied from the four Values. */
    struct Curve
    {
        double min = 0.0, max = 1.0, skew = 1.0;
        bool symmetric = false;

        /** Whether the curve leaves its input as it is (an exponent of 1, bent from 0). */
        bool isStraight() const noexcept { return skew == 1.0 && ! symmetric; }
    };

    /** An update that writes a straight curve's value from refreshed shared code, decided
        whenever the expression, the curve or `ready` changes (under both locks). */
    struct StraightWrite
    {
        int index = -1;      // the value in the shared code (-1: the update takes the general way)
        double min = 0.0, span = 1.0;
        float nanValue = 0.0f; // what an input that is not a number writes

        /** What `evaluateWrite` gives for the shared code's refreshed value `result`. */
        inline float valueFor (double result) const noexcept;
    };

    /** An expression parsed, checked and compiled, ready to be adopted. */
    struct CompiledExpression
    {
        juce::Expression parsed;
        ExpressionProgram program;
    };

    juce::CriticalSection* getMappingLock() const noexcept;
    /** Parses, checks and compiles an expression. Reads only the text and the source set (whose
        sources are added while the owner is built), so it needs no lock and a long expression
        keeps nobody waiting at the mapping lock. */
    std::optional<CompiledExpression> compileExpression (const juce::String& text, juce::String& error) const;
    /** Adopts a compiled expression, under the mapping lock. */
    void adoptExpression (CompiledExpression compiled);
    Curve readCurveFromValues() const;
    /** map's work; the caller holds mapperLock. */
    double mapLocked (double base) const noexcept;
    /** The expression's value clamped to 0..1 (through the shared code when `shared`, as just
        refreshed when `refreshed`). */
    inline double clampedInput (bool shared, bool refreshed = false) const noexcept;
    /** An expression's value clamped to 0..1 (NaN as 0). */
    static double clamped (double result) noexcept { return std::isnan (result) || result < 0.0 ? 0.0 : juce::jmin (result, 1.0); }
    /** What an update makes of the expression: nothing to do (not ready), a write of nothing
        (no expression) or of `value`. */
    enum class UpdateWrite { none, empty, value };
    /** An update's evaluation (as `clampedInput (true, refreshed)`); the caller holds the
        mapping lock or, without one, the mapper lock. */
    inline UpdateWrite evaluateWrite (float& value, bool refreshed) const noexcept;
    /** update's work; the caller holds the mapping lock. `refreshed` when the shared code was
        just refreshed (by the subscriptions). */
    void updateUnderMappingLock (bool refreshed = false);
    /** Decides `straight` again; the caller holds the mapper lock (and the mapping lock). */
    void updateStraightWrite() noexcept;
    void subscribe (const std::vector<ParamMapperSource*>& sources);
    void unsubscribeAll();
    void post (std::atomic<bool>& flag);
    void handleAsyncUpdate() override;

    // What a source change reads and writes comes first, together (a network's mappers are
    // updated one after another, out of the caches after an audio block).
    ParamMapperSourceSet* sourceSet;
    std::unique_ptr<ParamMapperTarget> target;
    ParamMapperTargetWriter* const targetWriter; // the target's writer (null: written alone)
    Curve curve;
    StraightWrite straight;
    bool targetIsBoolean;
    bool ready = true;
    std::atomic<bool> hasListeners { false }, changedPending { false }, updatedPending { false };
    ExpressionProgram program;

    juce::Value minValue { 0.0 }, maxValue { 1.0 }, skewValue { 1.0 }, symmetricSkewValue { false };
    juce::CriticalSection mapperLock;
    std::shared_ptr<SharedExpressionCode> sharedCode;
    std::shared_ptr<SharedMapperSubscriptions> sharedSubscriptions;
    juce::ListenerList<Listener> listeners;
    std::optional<juce::Expression> expression;
    juce::Array<juce::WeakReference<ParamMapperSource>> subscribedSources;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ConfigurableParamMapper)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConfigurableParamMapper)
};
} // namespace lyfx
