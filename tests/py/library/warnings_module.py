# warnings: printing by default, simplefilter's actions, and the category check.
import warnings


class MyWarning(Warning):
    pass


def error(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


warnings.warn("printed with the default category")
warnings.warn("shown every time", MyWarning)
warnings.warn("shown every time", category=MyWarning)
warnings.simplefilter("ignore")
warnings.warn("not shown")
warnings.simplefilter("error")
try:
    warnings.warn("raised")
except Warning as e:
    print("caught", type(e).__name__, e.args)
try:
    warnings.warn("raised as the subclass", MyWarning)
except MyWarning as e:
    print("caught", type(e).__name__, e.args)
warnings.simplefilter("always")
warnings.warn("shown again", MyWarning)
for action in ("default", "once", "module", "Error", "", 1):
    print(repr(action), error(warnings.simplefilter, action))
for category in (ValueError, Exception, "Warning", MyWarning("x"), None):
    print(category, error(warnings.warn, "m", category))
print(error(warnings.warn, 5), "|", error(warnings.warn), "|", error(warnings.warn, "m", Warning, 3))
