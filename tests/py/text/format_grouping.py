# Grouping separators in float formatting: the integer digits are grouped by three as for ints,
# zero padding continues the grouping up to the point, and inf and nan are never grouped.
values = [1234.75, -1234567.0, 0.5, 999.5, -0.25, 123.0, 1048576.0]
specs = [",", "_", ",.2f", "_.1f", ",.0f", ",f", ",e", ",g", "_g", ",.1%", "_.0%",
         "012,.1f", "011,.1f", "010,.1f", "013,.1f", "014_.2f", "015_.2f", "020,.2%", "012,.3e", "012,g",
         "0=16,.2f", "+012,.1f", " 012,.1f", "<12,.1f", "^14,.1f", "*>14,.1f", "=+16,.2f", "0<12,.1f", "18,.2f"]
for spec in specs:
    field = "{:" + spec + "}"
    print(repr(spec), " ".join(field.format(v) for v in values))

inf = float("inf")
print("{:012,f}|{:,f}|{:_}|{:,.2f}".format(inf, -inf, float("nan"), -inf))
print(f"{1234567.0:,.2f} {1234.5:_} {-1234.5:,}")

# Integers, for comparison: zero padding follows groups of three (decimal) or four (other bases).
for spec in ["09_", "010_", "08,", "09,", "011_x", "012_x", "010_b", "012_o", "#012_x", "+09_"]:
    field = "{:" + spec + "}"
    print(repr(spec), field.format(1234), field.format(-123456))
