// The preferences store as the GUI sees it: the same values, plus a signal per changed key.
#pragma once

#include "presets_model/preferences.h"

#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

// Created and destroyed on the GUI thread; reads and writes from any thread. Every change
// made through it is announced by valueChanged on the GUI thread, after the store already
// holds the new value. Writes that go to the store directly are not announced: keys that
// views watch (such as "uiScale") are written only through this object; the preset store
// writes its own documents and has observers of its own.
class LivePreferences final : public QObject {
    Q_OBJECT
public:
    // `store` must outlive this object.
    explicit LivePreferences(presets::Preferences& store, QObject* parent = nullptr);

    presets::Preferences& store() { return m_store; }
    const presets::Preferences& store() const { return m_store; }

    std::optional<presets::PreferenceValue> value(std::string_view key) const;
    // A double or an integer, as a number; nullopt for a missing key or another type.
    std::optional<double> numberValue(std::string_view key) const;

    // False when the store refuses the value (see Preferences::set). Setting the value the
    // key already holds announces nothing.
    bool set(std::string key, presets::PreferenceValue value);
    void remove(std::string_view key);

signals:
    void valueChanged(const QString& key);

private:
    void announce(std::string_view key);

    presets::Preferences& m_store;
};

} // namespace kestrova::app
