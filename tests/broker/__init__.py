"""The simulated broker: the TCP services and the web API on 127.0.0.1.

Written in plain Python from the protocol descriptions, independently of the
package's native code; tests, examples and benchmarks all use it.
"""
