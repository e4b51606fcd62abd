#!/usr/bin/env python3
"""Reference points for the elliptic-curve test, computed with affine
formulas over python integers.

Lines:
  curve NAME MODEL DIALECT P A B       (hex; A may be negative)
  mul K X Y Z RX RY                    (input in the curve's projective form,
                                        result affine or "inf")
  add X1 Y1 Z1 X2 Y2 Z2 RX RY
  dup X Y Z RX RY
  on X Y Z EXPECTED
"""
import random
import sys

rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 3)


def h(v):
    return ("-" if v < 0 else "") + format(abs(v), "x")


def sqrt_mod(n, p):
    n %= p
    if n == 0:
        return 0
    if pow(n, (p - 1) // 2, p) != 1:
        return None
    if p % 4 == 3:
        return pow(n, (p + 1) // 4, p)
    # Tonelli-Shanks
    q, s = p - 1, 0
    while q % 2 == 0:
        q //= 2
        s += 1
    z = 2
    while pow(z, (p - 1) // 2, p) != p - 1:
        z += 1
    m, c, t, r = s, pow(z, q, p), pow(n, q, p), pow(n, (q + 1) // 2, p)
    while t != 1:
        i, t2 = 0, t
        while t2 != 1:
            t2 = t2 * t2 % p
            i += 1
        b = pow(c, 1 << (m - i - 1), p)
        m, c, t, r = i, b * b % p, t * b * b % p, r * b % p
    return r


class Weierstrass:
    model = 0

    def __init__(self, name, p, a, b, dialect=0):
        self.name, self.p, self.a, self.b, self.dialect = name, p, a % p, b % p, dialect
        self.a_in = a

    def point(self):
        while True:
            x = rng.randrange(self.p)
            y = sqrt_mod(x ** 3 + self.a * x + self.b, self.p)
            if y is not None:
                return (x, y if rng.randrange(2) else (-y) % self.p)

    def add(self, P, Q):
        p = self.p
        if P is None:
            return Q
        if Q is None:
            return P
        if P[0] == Q[0]:
            if (P[1] + Q[1]) % p == 0:
                return None
            lam = (3 * P[0] * P[0] + self.a) * pow(2 * P[1], -1, p) % p
        else:
            lam = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
        x = (lam * lam - P[0] - Q[0]) % p
        return (x, (lam * (P[0] - x) - P[1]) % p)

    def neg(self, P):
        return None if P is None else (P[0], (-P[1]) % self.p)

    def proj(self, P):
        z = rng.randrange(1, self.p) if rng.randrange(2) else 1
        return (P[0] * z * z % self.p, P[1] * z * z * z % self.p, z)

    neutral = None


class Edwards(Weierstrass):
    model = 2

    def __init__(self, name, p, a, d, dialect):
        super().__init__(name, p, a, d, dialect)

    def point(self):
        p, a, d = self.p, self.a, self.b
        while True:
            y = rng.randrange(p)
            den = (a - d * y * y) % p
            if den == 0:
                continue
            x = sqrt_mod((1 - y * y) * pow(den, -1, p), p)
            if x is not None:
                return (x if rng.randrange(2) else (-x) % p, y)

    def add(self, P, Q):
        p, a, d = self.p, self.a, self.b
        t = d * P[0] * Q[0] * P[1] * Q[1] % p
        x = (P[0] * Q[1] + P[1] * Q[0]) * pow(1 + t, -1, p) % p
        y = (P[1] * Q[1] - a * P[0] * Q[0]) * pow(1 - t, -1, p) % p
        return (x, y)

    def proj(self, P):
        z = rng.randrange(1, self.p) if rng.randrange(2) else 1
        return (P[0] * z % self.p, P[1] * z % self.p, z)

    neutral = (0, 1)


class Montgomery(Weierstrass):
    """B y^2 = x^3 + A x^2 + x; the context holds a = (A - 2) / 4, b = 1 / B."""
    model = 1

    def __init__(self, name, p, A, B):
        self.A, self.B = A, B
        super().__init__(name, p, (A - 2) * pow(4, -1, p), pow(B, -1, p))

    def point(self):
        p = self.p
        while True:
            x = rng.randrange(p)
            y = sqrt_mod((x ** 3 + self.A * x * x + x) * pow(self.B, -1, p), p)
            if y:
                return (x, y)

    def add(self, P, Q):
        p, A, B = self.p, self.A, self.B
        if P is None:
            return Q
        if Q is None:
            return P
        if P[0] == Q[0]:
            if (P[1] + Q[1]) % p == 0:
                return None
            lam = (3 * P[0] * P[0] + 2 * A * P[0] + 1) * pow(2 * B * P[1], -1, p) % p
        else:
            lam = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
        x = (B * lam * lam - A - P[0] - Q[0]) % p
        return (x, (lam * (P[0] - x) - P[1]) % p)

    def proj(self, P):
        return (P[0], 0, 1)


def mul(c, k, P):
    if k < 0:
        k, P = -k, c.neg(P)
    R, Q = c.neutral, P
    while k:
        if k & 1:
            R = c.add(R, Q)
        Q = c.add(Q, Q)
        k >>= 1
    return R


def res(R):
    return ["inf", "inf"] if R is None else [h(R[0]), h(R[1])]


p25519 = (1 << 255) - 19
p448 = (1 << 448) - (1 << 224) - 1
p256 = (1 << 256) - (1 << 224) + (1 << 192) + (1 << 96) - 1
curves = [
    Weierstrass("p256", p256, -3,
                0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b),
    Weierstrass("secp256k1", (1 << 256) - (1 << 32) - 977, 0, 7),
    Weierstrass("m127", (1 << 127) - 1, -0x1234567, 0x7654321abcdef),
    Edwards("ed25519", p25519, -1, -121665 * pow(121666, -1, p25519) % p25519, 1),
    Edwards("ed448", p448, 1, -39081, 0),
    Montgomery("curve25519", p25519, 486662, 1),
    Montgomery("curve448", p448, 156326, 1),
]

for c in curves:
    print("curve", c.name, c.model, c.dialect, h(c.p), h(c.a_in), h(c.b))
    p = c.p
    for i in range(3):
        P = c.point()
        ks = [0, 1, 2, 3, rng.getrandbits(256), rng.getrandbits(rng.randint(1, 64))]
        if c.model == 2:
            ks.append(rng.getrandbits(300))  # above p: the scalar's own length
        if c.model == 0:
            ks += [-rng.getrandbits(200), -1]
        for k in ks:
            X = c.proj(P)
            R = mul(c, k, P)
            print("mul", h(k), *map(h, X), *res(R))
        if c.model != 1:
            Q = c.point()
            print("add", *map(h, c.proj(P)), *map(h, c.proj(Q)), *res(c.add(P, Q)))
            print("add", *map(h, c.proj(P)), *map(h, c.proj(P)), *res(c.add(P, P)))
            print("dup", *map(h, c.proj(P)), *res(c.add(P, P)))
            if c.model == 0:
                print("add", *map(h, c.proj(P)), *map(h, c.proj(c.neg(P))), "inf", "inf")
        X = c.proj(P)
        print("on", *map(h, X), 1)
        # off the curve: change one coordinate
        bad = list(X)
        bad[1 if c.model != 1 else 0] = (bad[1 if c.model != 1 else 0] + 1) % p
        if c.model == 1:
            # x whose right-hand side is a non-square (the twist)
            while True:
                x = rng.randrange(p)
                if sqrt_mod((x ** 3 + c.A * x * x + x), p) is None:
                    break
            bad = [x, 0, 1]
        print("on", *map(h, bad), 0)
        print("on", h(X[0] + p), h(X[1]), h(X[2]), 0)
