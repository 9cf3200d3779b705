"""Account queries: margin, positions and open positions, and their records."""
