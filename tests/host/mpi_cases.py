#!/usr/bin/env python3
"""Reference results for the multi-precision integer test.

Prints one case per line: an operation name, then operands and expected
results as signed hexadecimal ("-" prefix for negative, "0" for zero).
Operand sizes straddle the 16-limb Karatsuba threshold and include unequal
lengths, values near limb boundaries and negative numbers."""
import random
import sys


def h(v):
    return ("-" if v < 0 else "") + format(abs(v), "x")


def tdiv(n, d):
    q = abs(n) // abs(d)
    if (n < 0) != (d < 0):
        q = -q
    return q, n - q * d


def main():
    seed = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    rng = random.Random(seed)

    def rnd(maxlimbs, signed=True):
        kind = rng.randrange(10)
        limbs = rng.randint(1, maxlimbs)
        if kind == 0:
            v = (1 << (64 * limbs)) - 1          # all ones
        elif kind == 1:
            v = 1 << (64 * limbs - 1)            # only the top bit
        elif kind == 2:
            v = rng.getrandbits(rng.randint(1, 70))
        else:
            v = rng.getrandbits(64 * limbs)
        if signed and rng.randrange(3) == 0:
            v = -v
        return v

    out = []
    for _ in range(150):
        a, b = rnd(40), rnd(40)
        out.append(("add", a, b, a + b))
        out.append(("sub", a, b, a - b))
        out.append(("mul", a, b, a * b))
        out.append(("cmp", a, b, (a > b) - (a < b)))
        out.append(("cmpabs", a, b, (abs(a) > abs(b)) - (abs(a) < abs(b))))
        if b:
            q, r = tdiv(a, b)
            out.append(("tdiv", a, b, q, r))
            out.append(("fdiv", a, b, a // b, a % b))
        s = rng.randrange(200)
        out.append(("lshift", a, s, -(abs(a) << s) if a < 0 else a << s))
        out.append(("rshift", a, s, -(abs(a) >> s) if a < 0 else a >> s))
    # Long-by-short products take the chunked Karatsuba path.
    for _ in range(12):
        a = rng.getrandbits(64 * rng.randint(40, 90))
        b = rng.getrandbits(64 * rng.randint(16, 39))
        out.append(("mul", a, b, a * b))
        out.append(("mul", a, a, a * a))
    for _ in range(80):
        m = abs(rnd(20, False)) | 1 if rng.randrange(2) else abs(rnd(20, False))
        if m == 0:
            m = 1
        a, b = rnd(25), rnd(25)
        out.append(("addm", a, b, m, (a + b) % m))
        out.append(("subm", a, b, m, (a - b) % m))
        out.append(("mulm", a, b, m, (a * b) % m))
        base = rnd(25)
        e = abs(rnd(6, False))
        r = pow(abs(base), e, m)
        if base < 0 and e & 1 and r:
            r = m - r
        out.append(("powm", base, e, m, r))
        x = abs(rnd(2 * max(1, (m.bit_length() + 63) // 64), False))
        if x.bit_length() <= 128 * ((m.bit_length() + 63) // 64):
            out.append(("barrett", x, m, x % m))
    # Exponentiations with moduli past the Karatsuba threshold.
    for _ in range(4):
        m = rng.getrandbits(64 * rng.randint(17, 32)) | (1 << 1100) | 1
        base = rng.getrandbits(m.bit_length() + 100)
        e = rng.getrandbits(512)
        out.append(("powm", base, e, m, pow(base, e, m)))
    # Inverses modulo primes, odd and even moduli.
    primes = [7, 65537, (1 << 127) - 1, (1 << 255) - 19, (1 << 521) - 1,
              0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF]
    for p in primes:
        for _ in range(6):
            a = rng.randrange(1, p)
            out.append(("invm", a, p, pow(a, -1, p)))
    for _ in range(40):
        n = rng.getrandbits(rng.randint(2, 300)) | 2
        a = rng.getrandbits(rng.randint(1, 300)) | 1
        import math
        if math.gcd(a, n) == 1 and n > 1:
            out.append(("invm", a, n, pow(a, -1, n)))
    for case in out:
        print(" ".join(c if isinstance(c, str) else h(c) for c in case))


main()
