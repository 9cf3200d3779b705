"""Market data: the records of domestic, foreign and securities quotes and their clients."""
