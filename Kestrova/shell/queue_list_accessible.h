// The queue list as screen readers see it: a list of rows, each row an item whose children are
// the buttons painted in it (Show in File Manager, File trim…, Remove, the media info badges,
// Error details, Copy), each with its name and a Press action that does what its click does;
// an info button's popover, while it shows, is that button's child. The rows are painted by a
// delegate, so Qt's own interface shows each row as one item with no children. GUI thread.
#pragma once

namespace kestrova::app {

class QueueListView;

// Called once per list, first thing in its constructor: the list is read from then on (the names
// it is given are announced), and must be read as this list from the start.
void makeQueueListAccessible(QueueListView* list);

} // namespace kestrova::app
