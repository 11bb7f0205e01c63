print("second version")
