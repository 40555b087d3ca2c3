/*
 * Keeps the overrides and custom presets in memory, mirrors each change to the two preference
 * documents and tells observers what changed. Construction reads the toolchain record, runs the
 * migration and decodes both documents with repair, writing them back when needed.
 * effectivePresets() builds the policy-filtered list lazily and caches it. Every edit runs
 * persistDocuments(), which also drops that cache, before notify(), so observers read updated
 * state. A change to hardware H.264 availability only drops the cache and notifies, without
 * writing.
 */
#include "presets_model/preset_store.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kestrova::presets {

namespace {

using engine::Preset;

PreferenceValue::Data dataOf(const nlohmann::ordered_json& document)
{
    // A compact dump (indent -1). error_handler_t::replace substitutes invalid UTF-8 in strings
    // instead of throwing, so a name with bad bytes cannot make the write fail.
    const std::string text = document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return PreferenceValue::Data(text.begin(), text.end());
}

} // namespace

PresetStore::PresetStore(Preferences& defaults, std::optional<engine::EncoderCapabilityPolicy> policy,
                         PreferencesEnvironment environment, engine::ExternalSoftwareHEVCValidator externalValidator)
    : m_encoderPolicy(policy.value_or(engine::EncoderCapabilityPolicy{}))
    , m_defaults(defaults)
    , m_externalValidator(std::move(externalValidator))
{
    if (auto data = m_defaults.dataValue(kToolchainKey)) {
        const std::string text(data->begin(), data->end());
        m_persistedExternalSoftwareHEVC = engine::ExternalSoftwareHEVCToolchain::decode(text);
    }
    // The status becomes "checking" only when a stored toolchain record decodes; otherwise it
    // stays not configured.
    if (m_persistedExternalSoftwareHEVC)
        m_externalSoftwareHEVCStatus = ExternalSoftwareHEVCChecking{};

    // Runs before decoding, so documents copied from the legacy domain are the ones read below.
    migrateLegacyDefaults(m_defaults, environment);

    PresetResolver stored = PresetResolver::decodeStored(&m_defaults);
    m_overrides = std::move(stored.overrides);
    m_customs = std::move(stored.customs);
    // The sentences are joined with newlines, and the repaired values are written straight back.
    if (!stored.repairedSummaries.empty()) {
        std::string notice;
        for (const std::string& sentence : stored.repairedSummaries) {
            if (!notice.empty())
                notice += '\n';
            notice += sentence;
        }
        m_repairNotice = std::move(notice);
        persistDocuments();
    } else if (std::ranges::any_of(m_customs, &CustomPreset::needsIDWriteBack)) {
        persistDocuments();
    }
}

PresetStore::ObserverID PresetStore::addObserver(Observer observer)
{
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const ObserverID id = m_nextObserverID++;
    m_observers.push_back({id, std::move(observer)});
    return id;
}

void PresetStore::removeObserver(ObserverID id)
{
    std::erase_if(m_observers, [id](const ObserverEntry& entry) { return entry.id == id; });
}

void PresetStore::notify(const Change& change)
{
    // An observer may add or remove observers, or change the store, while being told.
    const std::vector<ObserverEntry> observers = m_observers;
    for (const ObserverEntry& entry : observers) {
        // Skips observers removed by an earlier callback. Observers added during this loop are not
        // in the copy and miss this change.
        const bool stillThere = std::ranges::any_of(m_observers, [&](const ObserverEntry& e) { return e.id == entry.id; });
        if (stillThere)
            entry.observer(change);
    }
}

void PresetStore::clearRepairNotice()
{
    // Without a notice there is no change, so nobody is notified.
    if (!m_repairNotice)
        return;
    m_repairNotice.reset();
    notify({.repairNotice = true});
}

std::vector<engine::Preset> PresetStore::effectivePresets() const
{
    // The cache is mutable so this const read can fill it; persistDocuments() and
    // setHardwareH264Available() clear it.
    if (!m_cachedEffectivePresets) {
        PresetResolver resolver(m_overrides, m_customs);
        m_cachedEffectivePresets = m_encoderPolicy.availablePresets(resolver.resolve());
    }
    return *m_cachedEffectivePresets;
}

std::optional<engine::Preset> PresetStore::lookupPreset(std::string_view id) const
{
    for (Preset& preset : effectivePresets()) {
        if (preset.id() == id)
            return std::move(preset);
    }
    return std::nullopt;
}

bool PresetStore::hasOverride(std::string_view id) const { return m_overrides.contains(id); }

std::vector<CustomPreset> PresetStore::visibleCustomPresets() const
{
    std::vector<CustomPreset> visible;
    for (const CustomPreset& custom : m_customs) {
        // Recomputed on every call from each preset's options; unlike effectivePresets(), nothing
        // is cached.
        if (m_encoderPolicy.allows(custom.parameters.conversionOptions(custom.format).format))
            visible.push_back(custom);
    }
    return visible;
}

std::optional<engine::Preset> PresetStore::blockedHEVCPreset(std::string_view id) const
{
    // Deliberately unfiltered and uncached: the preset is looked for among those the policy hides.
    auto preset = PresetResolver(m_overrides, m_customs).preset(id);
    if (!preset)
        return std::nullopt;
    const auto codec = preset->options().format.videoCodec();
    // Returned only when the codec is HEVC and the policy refuses it; any other preset gives
    // nullopt.
    if (codec && engine::isHEVC(*codec) && !m_encoderPolicy.allowsCodec(*codec))
        return preset;
    return std::nullopt;
}

std::optional<engine::Tools> PresetStore::externalSoftwareHEVCTools(const engine::Tools& tools) const
{
    if (m_encoderPolicy.softwareHEVC != engine::SoftwareHEVCSource::external)
        return std::nullopt;
    // Only a Ready status supplies tools; "checking" and "not configured" give nullopt.
    if (const auto* ready = std::get_if<ExternalSoftwareHEVCReady>(&m_externalSoftwareHEVCStatus))
        return ready->toolchain.tools(tools);
    return std::nullopt;
}

std::string PresetStore::addCustomPreset()
{
    CustomPreset preset = CustomPreset::makeNew();
    std::string id = preset.id;
    m_customs.push_back(std::move(preset));
    persistDocuments();
    notify({.customs = true});
    return id;
}

void PresetStore::updateCustomPreset(const CustomPreset& preset)
{
    // Finds the first preset with that id, so only that one is replaced.
    auto it = std::ranges::find(m_customs, preset.id, &CustomPreset::id);
    if (it == m_customs.end() || it->isReadOnly())
        return;
    *it = preset;
    // The editor stores the name as typed; the limit is held here.
    it->name = CustomPreset::limitedName(preset.name);
    persistDocuments();
    notify({.customs = true});
}

void PresetStore::setOverride(const PresetParameters& parameters, const engine::Preset& builtIn)
{
    const auto format = builtInFormat(builtIn);
    if (!format)
        return; // no user format describes it, so there is nothing to override
    // An override equal to the built-in's own settings is erased, so the document stores only
    // differences. The store still writes and notifies even when no override existed.
    if (parameters == PresetParameters::fromOptions(builtIn.options(), *format)) {
        if (auto it = m_overrides.find(builtIn.id()); it != m_overrides.end())
            m_overrides.erase(it);
    } else {
        m_overrides.insert_or_assign(builtIn.id(), parameters);
    }
    persistDocuments();
    notify({.overrides = true});
}

void PresetStore::removeOverride(std::string_view id)
{
    // Writes and notifies even when there was no override to drop.
    if (auto it = m_overrides.find(id); it != m_overrides.end())
        m_overrides.erase(it);
    persistDocuments();
    notify({.overrides = true});
}

void PresetStore::removeCustomPreset(std::string_view id)
{
    // Ids are not enforced unique: a duplicate left behind would take over the deleted row.
    std::erase_if(m_customs, [id](const CustomPreset& custom) { return custom.id == id; });
    persistDocuments();
    notify({.customs = true});
}

void PresetStore::persist()
{
    persistDocuments();
    notify({.overrides = true, .customs = true});
}

void PresetStore::persistDocuments()
{
    // The cache is dropped first, so any read after an edit rebuilds the list.
    m_cachedEffectivePresets.reset();
    nlohmann::ordered_json overrides = nlohmann::ordered_json::object();
    for (const auto& [id, parameters] : m_overrides)
        overrides[id] = parameters.toJson();
    nlohmann::ordered_json customs = nlohmann::ordered_json::array();
    for (const CustomPreset& custom : m_customs)
        customs.push_back(custom.encode());
    // Both documents are always rewritten together, even when only one side changed.
    m_defaults.set(std::string(PresetResolver::overridesKey), dataOf(overrides));
    m_defaults.set(std::string(PresetResolver::customsKey), dataOf(customs));
}

void PresetStore::setHardwareH264(const engine::HardwareEncoderProbe& probe)
{
    // An unfinished probe has no result, which counts as false.
    setHardwareH264Available(probe.result().value_or(false), probe.renderNode());
}

void PresetStore::setHardwareH264Available(bool available, std::optional<std::filesystem::path> renderNode)
{
    // The render node is dropped when unavailable, so a repeated "unavailable" compares equal and
    // returns early without notifying.
    if (!available)
        renderNode.reset();
    if (m_encoderPolicy.hardwareH264Available == available && m_encoderPolicy.hardwareH264RenderNode == renderNode)
        return;
    m_encoderPolicy.hardwareH264Available = available;
    m_encoderPolicy.hardwareH264RenderNode = std::move(renderNode);
    // Only the cache is reset; nothing is written to the preferences here.
    m_cachedEffectivePresets.reset();
    notify({.encoderPolicy = true});
}

} // namespace kestrova::presets
