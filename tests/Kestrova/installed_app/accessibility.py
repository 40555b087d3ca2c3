"""The app's windows as a screen reader sees them (AT-SPI): controls found by role and
accessible name, their states and where they are on screen.

Imported only after the session has pointed AT_SPI_BUS_ADDRESS at its own accessibility bus.
"""

import pyatspi

from desktop_session import wait_until


class Accessibility:
    def __init__(self, pid):
        self.pid = pid
        self._listeners = []
        self.app = wait_until("kestrova-app on the accessibility bus", self._find_app)

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.pid and app.childCount > 0:
                    return app
            except Exception:
                continue
        return None

    # --- reading -------------------------------------------------------------------------------

    @staticmethod
    def name(node):
        try:
            return node.name or ""
        except Exception:
            return ""

    @staticmethod
    def role(node):
        try:
            return node.getRoleName()
        except Exception:
            return ""

    @staticmethod
    def states(node):
        return node.getState()

    def has_state(self, node, state):
        """Whether node is in state; a node gone meanwhile is in none."""
        try:
            return self.states(node).contains(state)
        except Exception:
            return False

    def showing(self, node):
        return self.has_state(node, pyatspi.STATE_SHOWING)

    def focused(self, node):
        return self.states(node).contains(pyatspi.STATE_FOCUSED)

    def pressed(self, node):
        return self.has_state(node, pyatspi.STATE_PRESSED)

    def active(self, window):
        """Whether the app itself counts window as its active one, which is what its window
        shortcuts wait for; the X server's focus may come first."""
        return self.has_state(window, pyatspi.STATE_ACTIVE)

    def enabled(self, node):
        return self.states(node).contains(pyatspi.STATE_ENABLED)

    def checked(self, node):
        states = self.states(node)
        return states.contains(pyatspi.STATE_CHECKED) or states.contains(pyatspi.STATE_SELECTED)

    @staticmethod
    def press(node):
        """Presses a control as a screen reader does: no pointer, no change of the active window."""
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        index = names.index("Press") if "Press" in names else 0
        assert action.nActions > 0 and action.doAction(index), "no press action: %r" % names

    @staticmethod
    def actions(node):
        """The names of the actions a screen reader is offered on node."""
        try:
            action = node.queryAction()
        except NotImplementedError:
            return []
        return [action.getName(i) for i in range(action.nActions)]

    def act(self, node, name):
        """Runs the action called name, as a screen reader does."""
        names = self.actions(node)
        assert name in names, "%s %r offers no %s action, only %r" % (self.role(node), self.name(node), name, names)
        assert node.queryAction().doAction(names.index(name)), "%s on %r was refused" % (name, self.name(node))

    @staticmethod
    def value(node):
        """The Value interface: (current, minimum, maximum, smallest step), or None without one."""
        try:
            value = node.queryValue()
        except NotImplementedError:
            return None
        return value.currentValue, value.minimumValue, value.maximumValue, value.minimumIncrement

    def children(self, node):
        return [c for c in (node.getChildAtIndex(i) for i in range(node.childCount)) if c is not None]

    @staticmethod
    def extents(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def walk(self, node=None, limit=20000):
        """Every node below node (the app when none), depth first."""
        todo = [node or self.app]
        seen = 0
        while todo and seen < limit:
            current = todo.pop()
            seen += 1
            yield current
            try:
                count = current.childCount
            except Exception:
                continue
            for index in reversed(range(min(count, 2000))):
                try:
                    child = current.getChildAtIndex(index)
                except Exception:
                    child = None
                if child is not None:
                    todo.append(child)

    def find_all(self, role=None, name=None, starts=None, contains=None, root=None, showing=True):
        found = []
        for node in self.walk(root):
            if role and self.role(node) != role:
                continue
            text = self.name(node)
            if name is not None and text != name:
                continue
            if starts is not None and not text.startswith(starts):
                continue
            if contains is not None and contains not in text:
                continue
            if showing and not self.showing(node):
                continue
            found.append(node)
        return found

    def find(self, what="a control", seconds=None, **criteria):
        """The one showing control that matches, once it is there."""
        def probe():
            matches = self.find_all(**criteria)
            return matches[0] if len(matches) == 1 else None
        if seconds is None:
            return wait_until(what + " " + repr(criteria), probe)
        return wait_until(what + " " + repr(criteria), probe, seconds)

    def windows(self):
        return [self.app.getChildAtIndex(i) for i in range(self.app.childCount)]

    def window(self, name):
        return wait_until("window " + name,
                          lambda: next((w for w in self.windows() if self.name(w) == name and self.showing(w)), None))

    def focused_control(self):
        """The control with the keyboard focus; only what is showing can hold it."""
        todo = [self.app]
        while todo:
            node = todo.pop()
            try:
                states = self.states(node)
                if states.contains(pyatspi.STATE_FOCUSED):
                    return node
                if node is not self.app and not states.contains(pyatspi.STATE_SHOWING):
                    continue
                # In tree order: a list's current row says "focused" too, after the control that has it.
                todo.extend(node.getChildAtIndex(i) for i in reversed(range(min(node.childCount, 2000))))
            except Exception:
                continue
        return None

    # --- events --------------------------------------------------------------------------------

    def listen(self, event_type):
        """The app's events of event_type that set their state (detail1 1: a focus gained, a box
        checked), each read as it comes: (role, name) of its source. The list grows while heard()
        lets them in. Each read asks the app: stop_listening() once the events are heard."""
        heard = []

        def hear(event):
            try:
                if event.detail1 != 1 or event.source.get_process_id() != self.pid:
                    return
            except Exception:
                return
            heard.append((self.role(event.source), self.name(event.source)))
        pyatspi.Registry.registerEventListener(hear, event_type)
        self._listeners.append((hear, event_type))
        return heard

    @staticmethod
    def heard():
        """Lets in the events that have come: pyatspi hands them over from GLib's main loop."""
        from gi.repository import GLib
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def stop_listening(self):
        self.heard()
        for hear, event_type in self._listeners:
            pyatspi.Registry.deregisterEventListener(hear, event_type)
        self._listeners = []

    def dump(self, root=None):
        """The tree as text, for a failure message."""
        lines = []
        for node in self.walk(root, limit=3000):
            lines.append("%s %r %s" % (self.role(node), self.name(node), "showing" if self.showing(node) else ""))
        return "\n".join(lines)
