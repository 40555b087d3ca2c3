// The application's one preset store as the GUI sees it: the same operations, and a Qt
// signal after each change so every view that shows presets follows at once.
#pragma once

#include "presets_model/preset_store.h"

#include <QObject>

namespace kestrova::app {

// GUI thread only, like the store it wraps; the store must outlive it.
class PresetStoreModel final : public QObject {
    Q_OBJECT
public:
    explicit PresetStoreModel(presets::PresetStore& store, QObject* parent = nullptr);
    ~PresetStoreModel() override;

    presets::PresetStore& store() { return m_store; }
    const presets::PresetStore& store() const { return m_store; }

signals:
    // After every operation of the store; the store is already in its new state.
    void changed(bool overrides, bool customs, bool encoderPolicy, bool repairNotice);

private:
    presets::PresetStore& m_store;
    presets::PresetStore::ObserverID m_observer = 0;
};

} // namespace kestrova::app
