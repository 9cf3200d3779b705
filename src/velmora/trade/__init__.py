"""Orders: the order records, the order logic and the domestic and foreign order clients."""
