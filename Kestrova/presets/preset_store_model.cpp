/*
 * Adapts the preset store's observer callbacks to a Qt signal: the observer registered here
 * forwards each change's four flags as changed, and the destructor removes it again.
 */
#include "Kestrova/presets/preset_store_model.h"

namespace kestrova::app {

PresetStoreModel::PresetStoreModel(presets::PresetStore& store, QObject* parent) : QObject(parent), m_store(store)
{
    m_observer = m_store.addObserver([this](const presets::PresetStore::Change& change) {
        emit changed(change.overrides, change.customs, change.encoderPolicy, change.repairNotice);
    });
}

PresetStoreModel::~PresetStoreModel()
{
    // Removing the observer keeps the store from calling a lambda that captured this after the
    // object is gone.
    m_store.removeObserver(m_observer);
}

} // namespace kestrova::app
