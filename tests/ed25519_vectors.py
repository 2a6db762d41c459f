#!/usr/bin/env python3
"""Writes ed25519_vectors.inc: Ed25519 signatures and keys that lax verifiers accept and a
strict one refuses (S not below L, points of small order in the key or in R, keys with a
small-order component, non-canonical encodings, wrong lengths), each checked here against
plain-integer arithmetic of the curve. Run it after a change: python3 tests/ed25519_vectors.py"""
import base64, hashlib, json, os
p = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
d = -121665 * pow(121666, p - 2, p) % p
SQRTM1 = pow(2, (p - 1) // 4, p)

def inv(x): return pow(x, p - 2, p)
def add(P, Q):
    x1, y1, z1, t1 = P; x2, y2, z2, t2 = Q
    a = (y1 - x1) * (y2 - x2) % p; b = (y1 + x1) * (y2 + x2) % p
    c = 2 * t1 * t2 * d % p; dd = 2 * z1 * z2 % p
    e, f, g, h = b - a, dd - c, dd + c, b + a
    return (e * f % p, g * h % p, f * g % p, e * h % p)
def mul(s, P):
    Q = (0, 1, 1, 0)
    while s > 0:
        if s & 1: Q = add(Q, P)
        P = add(P, P); s >>= 1
    return Q
def eq(P, Q):
    return (P[0] * Q[2] - Q[0] * P[2]) % p == 0 and (P[1] * Q[2] - Q[1] * P[2]) % p == 0
def recover_x(y, sign):
    if y >= p: return None
    x2 = (y * y - 1) * inv(d * y * y + 1) % p
    if x2 == 0:
        return None if sign else 0
    x = pow(x2, (p + 3) // 8, p)
    if (x * x - x2) % p != 0: x = x * SQRTM1 % p
    if (x * x - x2) % p != 0: return None
    if (x & 1) != sign: x = p - x
    return x
def decode_lax(b):
    # Reduces y modulo p and ignores the sign of x = 0: how a lax verifier reads a point.
    y = int.from_bytes(b, 'little'); sign = y >> 255; y &= (1 << 255) - 1; y %= p
    x2 = (y * y - 1) * inv(d * y * y + 1) % p
    if x2 == 0: x = 0
    else:
        x = recover_x(y, sign)
        if x is None: return None
    return (x, y, 1, x * y % p)
def encode(P):
    zi = inv(P[2]); x = P[0] * zi % p; y = P[1] * zi % p
    return int.to_bytes(y | ((x & 1) << 255), 32, 'little')
G = (lambda y: (recover_x(y, 0), y, 1, recover_x(y, 0) * y % p))(4 * inv(5) % p)
IDENT = (0, 1, 1, 0)
def H(*parts): return int.from_bytes(hashlib.sha512(b''.join(parts)).digest(), 'little')
def keypair(seed):
    h = hashlib.sha512(seed).digest()
    a = int.from_bytes(h[:32], 'little'); a &= (1 << 254) - 8; a |= 1 << 254
    return a, h[32:], encode(mul(a, G))
def sign_with(a, prefix, Abytes, M, Radd=None, Aenc=None):
    r = H(prefix, M) % L
    R = mul(r, G)
    if Radd is not None: R = add(R, Radd)
    Rb = encode(R)
    h = H(Rb, Aenc or Abytes, M) % L
    return Rb + int.to_bytes((r + h * a) % L, 32, 'little')
def verify(pk, M, sig, cofactored=False, strict=True):
    if len(pk) != 32 or len(sig) != 64: return False
    A = decode_lax(pk); R = decode_lax(sig[:32])
    if A is None or R is None: return False
    S = int.from_bytes(sig[32:], 'little')
    if strict and S >= L: return False
    h = H(sig[:32], pk, M) % L
    lhs = add(mul(S % L if not strict else S, G), mul(L - h, A))  # SB - hA
    if cofactored: return eq(mul(8, lhs), mul(8, R))
    return eq(lhs, R)
def order(P):
    for n in (1, 2, 4, 8):
        if eq(mul(n, P), IDENT): return n
    return None

# The eight points of small order: L times a curve point outside the prime-order subgroup gives
# one of order 8, and its multiples give the rest.
T8 = None
y = 3
while True:
    x = recover_x(y, 0)
    if x is not None:
        Q = (x, y, 1, x * y % p)
        T = mul(L, Q)
        if order(T) == 8: T8 = T; break
    y += 1
torsion = [mul(k, T8) for k in range(8)]
for t in torsion: assert order(t) is not None

def b64url(b): return base64.urlsafe_b64encode(b).rstrip(b'=').decode()
def payload(n):
    c = {"sub": "u1", "aud": "orvane-desk-port", "kind": "access", "iat": 1800000000,
         "exp": 1800000300}
    if n is not None: c["n"] = n
    return b64url(json.dumps(c, separators=(',', ':')).encode()).encode()

a, prefix, Ab = keypair(b'orvane negative vectors')
A = decode_lax(Ab)
T2, T4, T8 = torsion[4], torsion[2], torsion[1]
vectors = []  # (name, key, signed text, signature, accepted by the strict rules)
def strict_accepts(pk, msg, sig):
    # Canonical key of the prime-order subgroup, S below L, R compared as encoded, cofactorless.
    if len(pk) != 32 or len(sig) != 64: return False
    P = decode_lax(pk)
    if P is None or encode(P) != pk or not eq(mul(L, P), IDENT) or order(P) is not None:
        return False
    return verify(pk, msg, sig) and encode(decode_lax(sig[:32])) == sig[:32]
def lax_accepts(pk, msg, sig):
    # Any of: cofactored, S reduced modulo L, no check of the key's order or encoding.
    if len(pk) != 32 or len(sig) != 64: return False
    return any(verify(pk, msg, sig, cofactored=c, strict=s) for c in (False, True)
               for s in (False, True))
def vec(name, pk, msg, sig, lax_ok=True):
    vectors.append((name, pk, msg, sig, strict_accepts(pk, msg, sig)))
    assert lax_accepts(pk, msg, sig) == lax_ok, name
M = payload(None)
good = sign_with(a, prefix, Ab, M)
vec("valid signature", Ab, M, good)
S = int.from_bytes(good[32:], 'little')
for k, what in ((1, "S + L"), (2, "S + 2L")):
    vec("non-canonical S: " + what, Ab, M, good[:32] + int.to_bytes(S + k * L, 32, 'little'))
k = (2**256 - 1 - S) // L
vec("non-canonical S: S + %dL, top bits set" % k, Ab, M, good[:32] + int.to_bytes(S + k * L, 32, 'little'))
vec("S = L with a small-order R and key", encode(IDENT), M, encode(IDENT) + int.to_bytes(L, 32, 'little'))
for T, name in ((T8, "order 8"), (T4, "order 4"), (T2, "order 2")):
    vec("R with a component of " + name + ": verifies only cofactored", Ab, M,
        sign_with(a, prefix, Ab, M, Radd=T))
# A key with a small-order component: honest signatures, and one whose hash is a multiple of 8,
# which even a cofactorless check without a subgroup check accepts.
for T, name, m in ((T8, "order 8", 8), (T4, "order 4", 4), (T2, "order 2", 2)):
    Ap = encode(add(A, T))
    n = 0
    while True:
        Mn = payload(n); sig = sign_with(a, prefix, Ab, Mn, Aenc=Ap)
        h = H(sig[:32], Ap, Mn) % L
        if h % m == 0: break
        n += 1
    vec("key with a component of %s, hash a multiple of %d" % (name, m), Ap, Mn, sig)
    n = 0
    while True:
        Mn = payload(n); sig = sign_with(a, prefix, Ab, Mn, Aenc=Ap)
        if H(sig[:32], Ap, Mn) % L % 2 == 1: break
        n += 1
    vec("key with a component of %s: verifies only cofactored" % name, Ap, Mn, sig)
# Small-order keys: R = identity, S = 0, and a hash that the key's order divides, so that
# SB - hA = R; canonical and non-canonical encodings.
small = [(encode(t), "small-order key, order %d" % order(t)) for t in torsion]
for y, sign, what in ((1, 1, "identity with x sign set"), (p - 1, 1, "order 2 with x sign set"),
                      (p, 0, "order 4, y = p"), (p, 1, "order 4, y = p, x sign set"),
                      (p + 1, 0, "identity, y = p + 1"), (p + 1, 1, "identity, y = p + 1, x sign set")):
    small.append((int.to_bytes(y | (sign << 255), 32, 'little'), "non-canonical small-order key: " + what))
for pk, name in small:
    P = decode_lax(pk); o = order(P)
    n = 0
    while True:
        Mn = payload(n); h = H(encode(IDENT), pk, Mn) % L
        if h % o == 0: break
        n += 1
    vec(name, pk, Mn, encode(IDENT) + bytes(32))
# Non-canonical encodings of R = identity with the identity key.
for Rb, what in ((int.to_bytes(1 | (1 << 255), 32, 'little'), "x sign set"),
                 (int.to_bytes(p + 1, 32, 'little'), "y = p + 1")):
    vec("non-canonical R (identity, %s)" % what, encode(IDENT), M, Rb + bytes(32))
# Keys that are no point, or a non-canonical encoding of a point of large order.
vec("key off the curve (y = 2)", int.to_bytes(2, 32, 'little'), M, good, lax_ok=False)
vec("non-canonical key of large order (y = p + 3)", int.to_bytes(p + 3, 32, 'little'), M, good, lax_ok=False)
vec("non-canonical key of large order (y = p + 18, x sign set)", int.to_bytes((p + 18) | (1 << 255), 32, 'little'), M, good, lax_ok=False)
# Wrong lengths.
vec("signature of 63 bytes", Ab, M, good[:63], lax_ok=False)
vec("signature of 65 bytes", Ab, M, good + b'\0', lax_ok=False)
vec("signature of 0 bytes", Ab, M, b'', lax_ok=False)
vec("key of 31 bytes", Ab[:31], M, good, lax_ok=False)
vec("key of 33 bytes", Ab + b'\0', M, good, lax_ok=False)
vec("key of 64 bytes", Ab + Ab, M, good, lax_ok=False)

accepted = [v for v in vectors if v[4]]
assert [v[0] for v in accepted] == ["valid signature"], [v[0] for v in accepted]
out = ["// Generated by tests/ed25519_vectors.py; do not edit. Name, key, signed text, signature",
       "// (hex). Only the first is a valid signature; every other one must be refused.", ""]
for name, pk, msg, sig, ok in vectors:
    out.append('{"%s",\n "%s",\n "%s",\n "%s"},' % (name, pk.hex(), msg.decode(), sig.hex()))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'ed25519_vectors.inc'), 'w') as f:
    f.write('\n'.join(out) + '\n')
