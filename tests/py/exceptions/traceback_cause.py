# raise ... from prints the cause first, joined by the "direct cause" sentence.


def lookup(table, key):
    try:
        return table[key]
    except KeyError as e:
        raise RuntimeError("no setting " + key) from e


lookup({}, "mode")
