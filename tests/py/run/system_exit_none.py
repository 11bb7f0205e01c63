print("x", end="")
raise SystemExit
