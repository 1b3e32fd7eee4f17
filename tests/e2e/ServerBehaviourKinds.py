"""What a case of the server behaviour suite expects the application to see
(ServerBehaviourPyodbc.py), and the table that holds the cases."""


class Cases(list):
    """The table of cases. Each `+=` adds a group, whose cases may use what
    the ones before them in the group left (a table, a login, a grant); a run
    of part of the table starts and ends at a group's edge, so no group is
    cut in two."""

    def __init__(self, cases=()):
        super().__init__(cases)
        self.starts = [0]

    def __iadd__(self, more):
        at = len(self)
        for start in getattr(more, "starts", [0]):
            if at + start not in self.starts:
                self.starts.append(at + start)
        self.extend(more)
        return self

    def edge_at_or_after(self, index):
        """The first group edge at or after index (the table's end at most)."""
        return min([s for s in self.starts if s >= index] + [len(self)])

class Rows:
    """The rows the statement's first result gives."""

    def __init__(self, rows):
        self.rows = rows


class Cols:
    """Column descriptions: per column a tuple (type, precision, scale,
    nullable), None where that part is not checked; rows too when given."""

    def __init__(self, cols, rows=None):
        self.cols = cols
        self.rows = rows


class Fails:
    """The statement fails with this SQLSTATE (None: not checked) and, when
    given, the server's message number and a part of its text."""

    def __init__(self, sqlstate, number=None, text=None):
        self.sqlstate = sqlstate
        self.number = number
        self.text = text


class Other:
    """A set-up statement run on another session, which stays open while
    the case's statement runs."""

    def __init__(self, sql):
        self.sql = sql


class Matches:
    """The rows, each value equal to the one wanted or, where a compiled
    pattern stands, a text matching all of it."""

    def __init__(self, rows):
        self.rows = rows


class Count:
    """The statement changes this many rows."""

    def __init__(self, count):
        self.count = count


class Prints:
    """The statement succeeds and its messages end with these texts."""

    def __init__(self, texts):
        self.texts = texts


class Custom:
    """A check of its own: called with the case's cursor (after the set-up)
    and the function that opens another session."""

    def __init__(self, fn):
        self.fn = fn


class Then:
    """The statement fails with this message number (None: it succeeds),
    and then a query on the same session gives these rows (what the rest
    of the batch did, what a rollback left)."""

    def __init__(self, number, sql, rows):
        self.number = number
        self.sql = sql
        self.rows = rows
