/*
 * Turns the content snapshot into the chooser's recording targets for a mode, sorts them in a
 * natural title order and filters them by a search. Display and area modes list every display in
 * content order, unsorted. Window mode keeps layer-0 windows larger than one point that are not
 * excluded and overlap some display, and app mode keeps applications with such a window on the
 * selected display. Titles compare digit runs by value and words with a case-insensitive collator,
 * and search folds both sides. RecordingSourceListCache rebuilds only when its key changes and
 * filters again only when the trimmed query changes.
 */
#include "Kestrova/recording/chooser/recording_source_list.h"

#include "Kestrova/recording/chooser/recording_chooser_texts.h"

#include <QCollator>
#include <QGuiApplication>
#include <QScreen>
#include <QString>

#include <algorithm>

namespace kestrova::app {

namespace texts = recording_chooser_texts;

namespace {

// A box given by its top-left corner and its size, shared by displays and windows for the overlap
// tests.
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

Box boxOf(const RecordingDisplayInfo& display)
{
    return {display.x, display.y, display.frame.width, display.frame.height};
}

Box boxOf(const RecordingWindowInfo& window)
{
    return {window.x, window.y, window.frame.width, window.frame.height};
}

// The area the two share; 0 when they only touch or lie apart.
double overlapArea(const Box& a, const Box& b)
{
    // A zero or negative extent on either axis means no shared area; e.g. x ranges 0 to 100 and 80
    // to 200 share min(100, 200) minus max(0, 80) = 20.
    const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

// A namer, when one is given, names every display; otherwise the numbered fallback is used.
std::string displayNameOf(const RecordingSourceListInput& input, std::uint32_t displayID)
{
    return input.displayName ? input.displayName(displayID) : texts::displayFallbackName(displayID);
}

// Null for a window without a process ID or for one that no listed application has.
const std::string* applicationName(const RecordingShareableContent& content, std::optional<std::int32_t> processID)
{
    if (!processID)
        return nullptr;
    for (const RecordingApplicationInfo& application : content.applications) {
        if (application.processID == *processID)
            return &application.applicationName;
    }
    return nullptr;
}

// The display holding the largest part of the window; the earlier one on a tie.
const RecordingDisplayInfo* displayOfWindow(const RecordingShareableContent& content, const RecordingWindowInfo& window)
{
    // The first display is taken even with no overlap, and a later one replaces it only with
    // strictly more area; the final check drops a window that overlaps no display.
    const RecordingDisplayInfo* best = nullptr;
    double bestArea = 0;
    for (const RecordingDisplayInfo& display : content.displays) {
        const double area = overlapArea(boxOf(display), boxOf(window));
        if (!best || area > bestArea) {
            best = &display;
            bestArea = area;
        }
    }
    return best && bestArea > 0 ? best : nullptr;
}

std::vector<RecordingTarget> displayTargets(const RecordingSourceListInput& input)
{
    std::vector<RecordingTarget> targets;
    // One target per display, in content order, titled by the mode name and the display name
    // joined by the separator.
    for (const RecordingDisplayInfo& display : input.content->displays) {
        targets.push_back({.mode = input.mode,
                           .displayID = display.displayID,
                           .title = texts::modeName(input.mode) + std::string(texts::kTitleSeparator)
                                    + displayNameOf(input, display.displayID)});
    }
    return targets;
}

std::vector<RecordingTarget> windowTargets(const RecordingSourceListInput& input)
{
    const RecordingShareableContent& content = *input.content;
    std::vector<RecordingTarget> targets;
    for (const RecordingWindowInfo& window : content.windows) {
        // Skips windows outside layer 0, windows one point or less wide or tall, and excluded
        // windows.
        if (window.windowLayer != 0 || window.frame.width <= 1 || window.frame.height <= 1
            || input.excludedWindowIDs.contains(window.windowID))
            continue;
        const RecordingDisplayInfo* display = displayOfWindow(content, window);
        if (!display)
            continue;
        // An owner the application list does not name still owns the window.
        const std::string* owner = applicationName(content, window.owningProcessID);
        const std::string ownerName = owner ? *owner : std::string(texts::kUnknownApplication);
        const std::string title = window.title && !window.title->empty() ? *window.title : std::string(texts::kUntitledWindow);
        targets.push_back({.mode = RecordingMode::window,
                           .displayID = display->displayID,
                           .windowID = window.windowID,
                           .applicationPID = window.owningProcessID,
                           .title = ownerName + std::string(texts::kTitleSeparator) + title});
    }
    return targets;
}

std::vector<RecordingTarget> appTargets(const RecordingSourceListInput& input)
{
    const RecordingShareableContent& content = *input.content;
    // App mode needs the selected display in the content; without it the list is empty.
    const auto display = std::ranges::find(content.displays, input.selectedDisplay, &RecordingDisplayInfo::displayID);
    if (display == content.displays.end())
        return {};
    const std::string displayName = displayNameOf(input, input.selectedDisplay);
    std::vector<RecordingTarget> targets;
    for (const RecordingApplicationInfo& application : content.applications) {
        // An application is listed once when any of its layer-0, non-excluded windows overlaps the
        // selected display; unlike window mode, the window's size is not checked.
        const bool shown = std::ranges::any_of(content.windows, [&](const RecordingWindowInfo& window) {
            return window.owningProcessID == application.processID && window.windowLayer == 0
                   && overlapArea(boxOf(*display), boxOf(window)) > 0 && !input.excludedWindowIDs.contains(window.windowID);
        });
        if (!shown)
            continue;
        targets.push_back({.mode = RecordingMode::app,
                           .displayID = input.selectedDisplay,
                           .applicationPID = application.processID,
                           .title = application.applicationName + std::string(texts::kTitleSeparator) + displayName});
    }
    return targets;
}

// A run of digits or of other characters.
QStringView nextRun(QStringView text, qsizetype& at)
{
    // at must lie inside text. The first character sets the run's kind, and the run goes on while
    // characters share it, leaving at at the start of the next run.
    const qsizetype start = at;
    const bool digits = text[at].isDigit();
    while (at < text.size() && text[at].isDigit() == digits)
        ++at;
    return text.sliced(start, at - start);
}

// Runs of digits by value (leading zeros aside), so "9" comes before "10".
int compareNumbers(QStringView left, QStringView right)
{
    // Strips leading zeros but always keeps one digit, so 000 becomes 0 and 007 becomes 7.
    auto significant = [](QStringView digits) {
        qsizetype zeros = 0;
        while (zeros + 1 < digits.size() && digits[zeros] == u'0')
            ++zeros;
        return digits.sliced(zeros);
    };
    const QStringView a = significant(left);
    const QStringView b = significant(right);
    // More significant digits means a larger number; equal lengths compare digit by digit, e.g. 9
    // against 10 gives -1 by length alone.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// NOTE: Qt's collator ignores numeric mode in the C locale that services and tests run in, so
// digit runs are compared here and only the words go to the locale's collation.
int compareTitles(const QString& left, const QString& right)
{
    // Built once, on first use, and shared by every later comparison.
    static const QCollator collator = [] {
        QCollator made;
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        const bool leftDigits = left[i].isDigit();
        const bool rightDigits = right[j].isDigit();
        const QStringView a = nextRun(left, i);
        const QStringView b = nextRun(right, j);
        int order = 0;
        if (leftDigits && rightDigits) {
            order = compareNumbers(a, b);
        } else {
            // A word run, or a digit run facing a word run, goes to the collator; a collator tie
            // falls back to a case-insensitive character comparison.
            order = collator.compare(a, b);
            if (order == 0)
                order = a.compare(b, Qt::CaseInsensitive);
        }
        if (order != 0)
            return order;
    }
    // When all compared runs are equal, the title with text left over sorts last: 1, -1, or 0 when
    // both ended together.
    return (i < left.size()) - (j < right.size());
}

// Decomposed, without combining marks, case-folded: "Café" and "CAFE" become the same text.
QString foldedForSearch(std::string_view text)
{
    // Compatibility decomposition also maps characters such as ligatures and full-width letters to
    // their plain forms before the marks are dropped.
    const QString decomposed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                   .normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing)
            folded.append(c);
    }
    return folded.toCaseFolded();
}

} // namespace

std::vector<RecordingTarget> recordingSourceTargets(const RecordingSourceListInput& input)
{
    // No content snapshot gives an empty list.
    if (!input.content)
        return {};
    std::vector<RecordingTarget> targets;
    switch (input.mode) {
    case RecordingMode::display:
    // Display and area lists return in content order, without sorting.
    case RecordingMode::area: return displayTargets(input);
    case RecordingMode::window: targets = windowTargets(input); break;
    case RecordingMode::app: targets = appTargets(input); break;
    }
    // A stable sort keeps content order for titles that compare equal.
    std::ranges::stable_sort(targets, [](const RecordingTarget& a, const RecordingTarget& b) {
        return recordingTitleLess(a.title, b.title);
    });
    return targets;
}

std::string recordingSearchQuery(std::string_view search)
{
    // Only trims surrounding whitespace; case and accents are left to recordingTitleContains.
    return QString::fromUtf8(search.data(), static_cast<qsizetype>(search.size())).trimmed().toStdString();
}

bool recordingTitleContains(std::string_view title, std::string_view query)
{
    // Both sides are folded on every call, and an empty folded query is contained in any title.
    return foldedForSearch(title).contains(foldedForSearch(query));
}

bool recordingTitleLess(std::string_view left, std::string_view right)
{
    return compareTitles(QString::fromUtf8(left.data(), static_cast<qsizetype>(left.size())),
                         QString::fromUtf8(right.data(), static_cast<qsizetype>(right.size())))
           < 0;
}

std::vector<RecordingTarget> filterRecordingSources(const std::vector<RecordingTarget>& targets, std::string_view query)
{
    // An empty query returns the whole list as it is.
    if (query.empty())
        return targets;
    std::vector<RecordingTarget> kept;
    for (const RecordingTarget& target : targets) {
        if (recordingTitleContains(target.title, query))
            kept.push_back(target);
    }
    return kept;
}

RecordingDisplayNamer screenDisplayNamer(const RecordingShareableContent& content)
{
    // Captures a copy of the display list, so the namer stays usable after the content changes. It
    // matches the display's name to a Qt screen's name and gives that screen's model, else the
    // screen's name, else the numbered fallback.
    return [displays = content.displays](std::uint32_t displayID) {
        const auto display = std::ranges::find(displays, displayID, &RecordingDisplayInfo::displayID);
        if (display != displays.end() && !display->name.empty()) {
            const QString monitor = QString::fromStdString(display->name);
            for (const QScreen* screen : QGuiApplication::screens()) {
                if (screen->name() == monitor)
                    return (screen->model().isEmpty() ? screen->name() : screen->model()).toStdString();
            }
        }
        return texts::displayFallbackName(displayID);
    };
}

const std::vector<RecordingTarget>& RecordingSourceListCache::list(std::uint64_t contentGeneration,
                                                                   const RecordingSourceListInput& input,
                                                                   std::string_view search)
{
    // Every input the built list depends on is in the key; a new contentGeneration rebuilds even
    // when the displays and windows look the same.
    const BuildKey key{contentGeneration, input.mode, input.selectedDisplay, input.excludedWindowIDs};
    if (m_builtFor != key) {
        m_all = recordingSourceTargets(input);
        m_builtFor = key;
        // Clearing the filter key makes the new list filtered again, even when the query has not
        // changed.
        m_filteredFor.reset();
        ++m_builds;
    }
    const std::string query = recordingSearchQuery(search);
    if (m_filteredFor != query) {
        m_shown = filterRecordingSources(m_all, query);
        m_filteredFor = query;
        ++m_filters;
    }
    // Refers to the cache's own vector, whose contents change on the next call that rebuilds or
    // filters again.
    return m_shown;
}

} // namespace kestrova::app
