// Deterministic e^x, ln x and x^y.
//
// exp: z = k ln2/128 + r with |r| <= ln2/256 (the reduction carried in
// double-double, ln2/128 in three parts); e^z = 2^(k/128) e^r with 2^(j/128)
// from a double-double table and e^r from its Taylor series, the first terms
// evaluated in double-double. The product is rounded once and scaled by the
// power of two; results below the smallest normal are rounded at the
// subnormal's precision directly.
//
// log: x = 2^e m, m in [1, 2) (halved above 1.414, so that values just below 1
// keep e = 0); m c_j = 1 + r with c_j near 1/m from a 128-entry table indexed
// by the top seven fraction bits, ln x = e ln2 - ln c_j + log1p(r) with the
// series of log1p in double-double. No table entry is used near 1 (c = 1), so
// results close to zero keep their full relative accuracy.
//
// pow: e^(y ln x) with ln x and the product in double-double.
//
// Table values are ln2, 2^(j/128), ln c_j and the series coefficients rounded
// to double-double from 80-digit decimal evaluations.
#include "xcore/xmath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {
// An unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct XDD {
    // The nearest double to the whole sum, so a caller that wants a plain double can take this
    // field alone, as xLog does with the result of LogDD. That holds while the pair is normalised,
    // which is why Add and Mul finish with FastTwoSum.
    double hi;
    double lo;
};

// The two fields belong together: ln m = ln(m c) - ln c holds for whatever c is stored, so c need
// not equal 1/m exactly, but neg_log_c has to be the logarithm of that very double. Changing c
// without recomputing neg_log_c puts an error straight into the result.
struct XLogEntry {
    double c;       // near 1 / m for the entry's m
    XDD neg_log_c;  // -ln c
};

// ln2/128 = kLn2By128A + kLn2By128B + kLn2By128C; A has 34 significant bits
constexpr double kLn2By128A = 0x1.62e42fef80000p-8;
// This part uses all 53 bits, so its product with k does not fit a double; ExpDD forms it with
// TwoProd to keep the rounding error.
constexpr double kLn2By128B = 0x1.1cf79abc9e3b4p-43;
// Small enough that a plain rounded product with k is sufficient. It is negative because B was
// rounded up.
constexpr double kLn2By128C = -0x1.9ff0342542fc3p-97;
// Has 42 significant bits. An exponent of at most 11 bits times this fits in 53 bits, which lets
// LogDD multiply the two without a rounding error.
constexpr double kLn2A = 0x1.62e42fefa3800p-1;
constexpr double kLn2B = 0x1.ef35793c76730p-45;
constexpr double kLn2C = 0x1.f97b57a079a19p-103;
// Serves just to choose k. Its own rounding can at worst select the neighbouring k when z lies
// almost halfway between two multiples, which makes r a hair larger but leaves the identity z = k
// ln2/128 + r intact.
constexpr double k128ByLn2 = 0x1.71547652b82fep+7;
// Entry j holds 2^(j/128); entry 64, for example, is the square root of 2. The high part is the
// nearest double, so the low part may have either sign. Exactly 128 entries are needed, because
// ExpDD indexes with the low seven bits of k.
const XDD kExp2Table[128] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2b87fd0dad990p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6434634ccc320p+0, -0x1.c483c759d8933p-55},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cd0p-55},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dd321f301b460p+0, 0x1.2da5778f018c3p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
};
// Entries 0 to 52 serve m from 1 up to 1.4140625 and have c <= 1; entries 53 to 127 serve the
// halved m, from 0.70703125 up to 1, and have c >= 1. The switch has to stay in step with the test
// j >= 53 in LogDD. Entries 0 and 127 border on 1 from above and below, hence c = 1 and a zero
// logarithm in both.
const XLogEntry kLogTable[128] = {
    {0x1.0000000000000p+0, {0x0.0p+0, 0x0.0p+0}},
    {0x1.fa11caa01fa12p-1, {0x1.7dc475f810a69p-7, 0x1.74944bc161072p-61}},
    {0x1.f6310aca0dbb5p-1, {0x1.3cea44346a584p-6, -0x1.865ad48159d00p-61}},
    {0x1.f25f644230ab5p-1, {0x1.b9fc027af919ap-6, -0x1.90ae69229dc86p-60}},
    {0x1.ee9c7f8458e02p-1, {0x1.1b0d98923d97fp-5, -0x1.74d7444dd6241p-59}},
    {0x1.eae807aba01ebp-1, {0x1.58a5bafc8e4d3p-5, -0x1.cab8569c56e40p-64}},
    {0x1.e741aa59750e4p-1, {0x1.95c830ec8e3f2p-5, 0x1.eb41d00a417e9p-60}},
    {0x1.e3a9179dc1a73p-1, {0x1.d276b8adb0b56p-5, 0x1.078f14c95ff53p-59}},
    {0x1.e01e01e01e01ep-1, {0x1.075983598e471p-4, 0x1.006d2999e22dcp-58}},
    {0x1.dca01dca01dcap-1, {0x1.253f62f0a1417p-4, 0x1.1f6d34e01d981p-61}},
    {0x1.d92f2231e7f8ap-1, {0x1.42edcbea646eep-4, -0x1.511583653349bp-58}},
    {0x1.d5cac807572b2p-1, {0x1.60658a93750c4p-4, -0x1.f108b1d8436d3p-59}},
    {0x1.d272ca3fc5b1ap-1, {0x1.7da766d7b12d0p-4, 0x1.a2240644d7da2p-59}},
    {0x1.cf26e5c44bfc6p-1, {0x1.9ab42462033aep-4, -0x1.a099e1c184e8ep-59}},
    {0x1.cbe6d9601cbe7p-1, {0x1.b78c82bb0eda0p-4, -0x1.3ef0e61f9b03cp-58}},
    {0x1.c8b265afb8a42p-1, {0x1.d4313d66cb35dp-4, 0x1.b90dd951d90fap-58}},
    {0x1.c5894d10d4986p-1, {0x1.f0a30c01162a4p-4, 0x1.8be64b8b7759bp-59}},
    {0x1.c26b5392ea01cp-1, {0x1.0671512ca596fp-3, -0x1.2f39b81479b67p-58}},
    {0x1.bf583ee868d8bp-1, {0x1.14785846742acp-3, 0x1.94409f1d3f83ap-60}},
    {0x1.bc4fd65883e7bp-1, {0x1.2266f190a5acdp-3, -0x1.dab840e7f6177p-57}},
    {0x1.b951e2b18ff23p-1, {0x1.303d718e47fd5p-3, -0x1.b5ae71f658247p-57}},
    {0x1.b65e2e3beee05p-1, {0x1.3dfc2b0ecc62ap-3, 0x1.ba62b8c13f7f4p-57}},
    {0x1.b37484ad806cep-1, {0x1.4ba36f39a55e5p-3, -0x1.f767e433c98aap-57}},
    {0x1.b094b31d922a4p-1, {0x1.59338d9982085p-3, 0x1.8d16eaaba9419p-57}},
    {0x1.adbe87f94905ep-1, {0x1.66acd4272ad51p-3, -0x1.9201c9c3d5165p-59}},
    {0x1.aaf1d2f87ebfdp-1, {0x1.740f8f54037a3p-3, 0x1.6d9bf9d57b326p-58}},
    {0x1.a82e65130e159p-1, {0x1.815c0a14357e9p-3, 0x1.141b7f8c5fa9ep-58}},
    {0x1.a574107688a4ap-1, {0x1.8e928de886d41p-3, 0x1.2589eb96a6240p-59}},
    {0x1.a2c2a87c51ca0p-1, {0x1.9bb362e7dfb85p-3, -0x1.51439c1ff83e7p-58}},
    {0x1.a01a01a01a01ap-1, {0x1.a8becfc882f19p-3, -0x1.a8c37918c39ebp-58}},
    {0x1.9d79f176b682dp-1, {0x1.b5b519e8fb5a6p-3, -0x1.d5d8023e61e5fp-57}},
    {0x1.9ae24ea5510dap-1, {0x1.c2968558c18c2p-3, 0x1.6108e3ae024acp-60}},
    {0x1.9852f0d8ec0ffp-1, {0x1.cf6354e09c5ddp-3, 0x1.339a07d55b696p-57}},
    {0x1.95cbb0be377aep-1, {0x1.dc1bca0abec7bp-3, 0x1.c698a33316dfbp-58}},
    {0x1.934c67f9b2ce6p-1, {0x1.e8c0252aa5a60p-3, -0x1.dc074737f9135p-60}},
    {0x1.90d4f120190d5p-1, {0x1.f550a564b7b37p-3, -0x1.13a09202fe73dp-57}},
    {0x1.8e6527af1373fp-1, {0x1.00e6c45ad501dp-2, -0x1.3b9568ff6feadp-57}},
    {0x1.8bfce8062ff3ap-1, {0x1.071b85fcd590dp-2, 0x1.08b83fcbdef40p-57}},
    {0x1.899c0f601899cp-1, {0x1.0d46b579ab74bp-2, 0x1.21f640e1e5ec9p-56}},
    {0x1.87427bcc092b9p-1, {0x1.136870293a8b0p-2, 0x1.86cc531dba494p-57}},
    {0x1.84f00c2780614p-1, {0x1.1980d2dd4236fp-2, -0x1.02c2e4f1b2eb9p-56}},
    {0x1.82a4a0182a4a0p-1, {0x1.1f8ff9e48a2f3p-2, -0x1.93fbf3418960dp-57}},
    {0x1.8060180601806p-1, {0x1.2596010df763ap-2, -0x1.9eed8ae0ebd3cp-59}},
    {0x1.7e225515a4f1dp-1, {0x1.2b9303ab89d25p-2, -0x1.85ad7f614ab51p-58}},
    {0x1.7beb3922e017cp-1, {0x1.31871c9544185p-2, -0x1.ea3598981366fp-57}},
    {0x1.79baa6bb6398bp-1, {0x1.3772662bfd85cp-2, 0x1.02a7589fba088p-57}},
    {0x1.77908119ac60dp-1, {0x1.3d54fa5c1f710p-2, 0x1.53668e578d9cdp-58}},
    {0x1.756cac201756dp-1, {0x1.432ef2a04e813p-2, -0x1.83262e2b59206p-57}},
    {0x1.734f0c541fe8dp-1, {0x1.49006804009d0p-2, -0x1.bff0d07c5df6dp-59}},
    {0x1.713786d9c7c09p-1, {0x1.4ec9732600269p-2, -0x1.1aa87d977dc5ep-56}},
    {0x1.6f26016f26017p-1, {0x1.548a2c3add263p-2, -0x1.58ce7bf1846eep-56}},
    {0x1.6d1a62681c861p-1, {0x1.5a42ab0f4cfe2p-2, -0x1.c6bcb7dee9a3dp-56}},
    {0x1.6b1490aa31a3dp-1, {0x1.5ff3070a793d4p-2, -0x1.063077d7e37b7p-56}},
    {0x1.691473a88d0c0p+0, {-0x1.602d08af091ecp-2, -0x1.a45db7cfd9230p-56}},
    {0x1.6719f3601671ap+0, {-0x1.5a8cadbbedfa1p-2, -0x1.64f5081307f22p-60}},
    {0x1.6524f853b4aa3p+0, {-0x1.54f431b7be1a8p-2, 0x1.0b3f6ef6ae452p-58}},
    {0x1.63356b88ac0dep+0, {-0x1.4f637ebba9810p-2, 0x1.68cb3124b9245p-56}},
    {0x1.614b36831ae94p+0, {-0x1.49da7f3bcc420p-2, 0x1.d964a168ccacbp-57}},
    {0x1.5f66434292dfcp+0, {-0x1.44591e0539f49p-2, -0x1.a76d6dc2782dap-59}},
    {0x1.5d867c3ece2a5p+0, {-0x1.3edf463c1683ep-2, 0x1.c852fe587def8p-57}},
    {0x1.5babcc647fa91p+0, {-0x1.396ce359bbf53p-2, 0x1.5c5663663d163p-59}},
    {0x1.59d61f123ccaap+0, {-0x1.3401e12aecba0p-2, -0x1.f95523adc5c9fp-57}},
    {0x1.5805601580560p+0, {-0x1.2e9e2bce12286p-2, 0x1.f3ed72e23e134p-57}},
    {0x1.56397ba7c52e2p+0, {-0x1.2941afb186b7cp-2, -0x1.6a4678ebaa300p-59}},
    {0x1.54725e6bb82fep+0, {-0x1.23ec5991eba49p-2, -0x1.76eba35bbf0dfp-61}},
    {0x1.52aff56a8054bp+0, {-0x1.1e9e1678899f5p-2, -0x1.64b0dd2687939p-58}},
    {0x1.50f22e111c4c5p+0, {-0x1.1956d3b9bc2f9p-2, -0x1.0e75a3542856fp-58}},
    {0x1.4f38f62dd4c9bp+0, {-0x1.14167ef367784p-2, -0x1.ef824daaf53e9p-56}},
    {0x1.4d843bedc2c4cp+0, {-0x1.0edd060b78082p-2, -0x1.2d4b610d7d4f5p-57}},
    {0x1.4bd3edda68fe1p+0, {-0x1.09aa572e6c6d4p-2, -0x1.f9e17343426a9p-56}},
    {0x1.4a27fad76014ap+0, {-0x1.047e60cde83b7p-2, -0x1.08869cbf9e344p-56}},
    {0x1.4880522014880p+0, {-0x1.feb2233ea07cbp-3, -0x1.8de00938b4c30p-61}},
    {0x1.46dce34596066p+0, {-0x1.f474b134df228p-3, 0x1.9f1df7b5daab7p-60}},
    {0x1.453d9e2c776cap+0, {-0x1.ea4449f04aaf5p-3, 0x1.f33919ab94074p-57}},
    {0x1.43a2730abee4dp+0, {-0x1.e020cc6235ab5p-3, 0x1.f0adb91423f18p-57}},
    {0x1.420b5265e5951p+0, {-0x1.d60a17f903514p-3, 0x1.50df841a71b7ap-57}},
    {0x1.40782d10e6566p+0, {-0x1.cc000c9db3c52p-3, -0x1.67a2a8500729ep-58}},
    {0x1.3ee8f42a5af07p+0, {-0x1.c2028ab17f9b5p-3, -0x1.c11aa3853a5f0p-57}},
    {0x1.3d5d991aa75c6p+0, {-0x1.b811730b823d4p-3, 0x1.d7c46328983c6p-58}},
    {0x1.3bd60d9232955p+0, {-0x1.ae2ca6f672bd8p-3, 0x1.a4a356155f779p-57}},
    {0x1.3a524387ac822p+0, {-0x1.a454082e6ab03p-3, 0x1.e0df823a3cb3dp-58}},
    {0x1.38d22d366088ep+0, {-0x1.9a8778debaa3ap-3, -0x1.28fbfb0e3f0fcp-58}},
    {0x1.3755bd1c945eep+0, {-0x1.90c6db9fcbcdbp-3, 0x1.357718d7ca4cfp-58}},
    {0x1.35dce5f9f2af8p+0, {-0x1.871213750e994p-3, 0x1.a97a0ca115d60p-57}},
    {0x1.34679ace01346p+0, {-0x1.7d6903caf5acdp-3, 0x1.0b17c301d6e14p-57}},
    {0x1.32f5ced6a1dfap+0, {-0x1.73cb9074fd14dp-3, 0x1.721a000b4cf01p-57}},
    {0x1.3187758e9ebb6p+0, {-0x1.6a399dabbd383p-3, -0x1.76332bd4b341fp-57}},
    {0x1.301c82ac40260p+0, {-0x1.60b3100b09474p-3, -0x1.526cee0fd7f4ap-57}},
    {0x1.2eb4ea1fed14bp+0, {-0x1.5737cc9018cddp-3, 0x1.00b28ef013c72p-57}},
    {0x1.2d50a012d50a0p+0, {-0x1.4dc7b897bc1c7p-3, -0x1.b60ae1ff0e82ep-59}},
    {0x1.2bef98e5a3711p+0, {-0x1.4462b9dc9b3dcp-3, 0x1.85388d830c709p-59}},
    {0x1.2a91c92f3c105p+0, {-0x1.3b08b6757f2a7p-3, -0x1.5e1ad9be0a4cdp-57}},
    {0x1.293725bb804a5p+0, {-0x1.31b994d3a4f86p-3, 0x1.1238b5efe0665p-57}},
    {0x1.27dfa38a1ce4dp+0, {-0x1.28753bc11aba2p-3, 0x1.7394d9fa33313p-57}},
    {0x1.268b37cd60127p+0, {-0x1.1f3b925f25d44p-3, -0x1.08b27be4e6b15p-57}},
    {0x1.2539d7e9177b2p+0, {-0x1.160c8024b27b0p-3, 0x1.355bfd870afebp-59}},
    {0x1.23eb79717605bp+0, {-0x1.0ce7ecdccc28bp-3, -0x1.1b57fea88da98p-59}},
    {0x1.22a0122a0122ap+0, {-0x1.03cdc0a51ec0dp-3, -0x1.19e2d3f8b7d10p-57}},
    {0x1.21579804855e6p+0, {-0x1.f57bc7d9005dbp-4, 0x1.d361574fb24e2p-58}},
    {0x1.2012012012012p+0, {-0x1.e3707ee30487bp-4, -0x1.9399d9aaf3b33p-59}},
    {0x1.1ecf43c7fb84cp+0, {-0x1.d179788219362p-4, 0x1.b12841044a96cp-58}},
    {0x1.1d8f5672e4abdp+0, {-0x1.bf968769fca18p-4, 0x1.06e4fb7af9c69p-58}},
    {0x1.1c522fc1ce059p+0, {-0x1.adc77ee5aea8ep-4, -0x1.d7d8f39bee658p-58}},
    {0x1.1b17c67f2bae3p+0, {-0x1.9c0c32d4d254dp-4, 0x1.627a0e199f569p-58}},
    {0x1.19e0119e0119ep+0, {-0x1.8a6477a91dc29p-4, 0x1.3d4190a482421p-58}},
    {0x1.18ab083902bdbp+0, {-0x1.78d02263d82d7p-4, -0x1.cbca5b4fdb87ep-58}},
    {0x1.1778a191bd684p+0, {-0x1.674f089365a78p-4, -0x1.ca64e9980e048p-59}},
    {0x1.1648d50fc3201p+0, {-0x1.55e10050e0382p-4, -0x1.9a0629e3973e4p-58}},
    {0x1.151b9a3fdd5c9p+0, {-0x1.4485e03dbdfb0p-4, -0x1.3ba349aadbc6dp-58}},
    {0x1.13f0e8d344724p+0, {-0x1.333d7f8183f4ap-4, 0x1.adaa06e211e9ep-59}},
    {0x1.12c8b89edc0acp+0, {-0x1.2207b5c7854a1p-4, -0x1.b3f0431efb154p-58}},
    {0x1.11a3019a74826p+0, {-0x1.10e45b3cae829p-4, -0x1.9b5ed72e6d974p-58}},
    {0x1.107fbbe011080p+0, {-0x1.ffa6911ab9309p-5, 0x1.cd9f1f95c2ef1p-59}},
    {0x1.0f5edfab325a2p+0, {-0x1.dda8adc67ee59p-5, 0x1.31936790bb3b2p-59}},
    {0x1.0e40655826011p+0, {-0x1.bbcebfc68f424p-5, 0x1.cd1862f854848p-59}},
    {0x1.0d24456359e3ap+0, {-0x1.9a187b573de81p-5, -0x1.b13b26f298a6ap-64}},
    {0x1.0c0a7868b4171p+0, {-0x1.788595a3577c8p-5, -0x1.2f7c4c5b3c8bdp-62}},
    {0x1.0af2f722eecb5p+0, {-0x1.5715c4c03cee1p-5, -0x1.5101dc4ebf91fp-59}},
    {0x1.09ddba6af8360p+0, {-0x1.35c8bfaa13069p-5, 0x1.50830a65543a8p-63}},
    {0x1.08cabb37565e2p+0, {-0x1.149e3e4005a8dp-5, 0x1.a9a4168fcebebp-60}},
    {0x1.07b9f29b8eae2p+0, {-0x1.e72bf2813ce6ap-6, 0x1.8a4bba6a354fap-60}},
    {0x1.06ab59c7912fbp+0, {-0x1.a55f548c5c427p-6, -0x1.f60d2fc36a0d9p-61}},
    {0x1.059eea0727586p+0, {-0x1.63d6178690bbep-6, 0x1.18ed4d357c9dcp-60}},
    {0x1.04949cc1664c5p+0, {-0x1.228fb1fea2e0ap-6, -0x1.3284991fe3d5cp-61}},
    {0x1.038c6b78247fcp+0, {-0x1.c317384c75f0dp-7, -0x1.806208c04c21fp-61}},
    {0x1.02864fc7729e9p+0, {-0x1.41929f968330cp-7, -0x1.3aae809b43dd0p-61}},
    {0x1.0182436517a37p+0, {-0x1.8121214586b02p-8, 0x1.c7d68c0d910f2p-62}},
    {0x1.0000000000000p+0, {0x0.0p+0, 0x0.0p+0}},
};
// 1/n! for n = 0..11
const XDD kInvFactorial[12] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.0000000000000p-1, 0x0.0p+0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},
};
// (-1)^(n+1)/n for n = 1..17 (index n)
const XDD kLog1pCoeff[18] = {
    {0x0p+0, 0x0p+0},
    {0x1.0000000000000p+0, 0x0.0p+0},
    {-0x1.0000000000000p-1, 0x0.0p+0},
    {0x1.5555555555555p-2, 0x1.5555555555555p-56},
    {-0x1.0000000000000p-2, 0x0.0p+0},
    {0x1.999999999999ap-3, -0x1.999999999999ap-57},
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57},
    {0x1.2492492492492p-3, 0x1.2492492492492p-57},
    {-0x1.0000000000000p-3, 0x0.0p+0},
    {0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58},
    {-0x1.999999999999ap-4, 0x1.999999999999ap-58},
    {0x1.745d1745d1746p-4, -0x1.745d1745d1746p-59},
    {-0x1.5555555555555p-4, -0x1.5555555555555p-58},
    {0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58},
    {-0x1.2492492492492p-4, -0x1.2492492492492p-58},
    {0x1.1111111111111p-4, 0x1.1111111111111p-60},
    {-0x1.0000000000000p-4, 0x0.0p+0},
    {0x1.e1e1e1e1e1e1ep-5, 0x1.e1e1e1e1e1e1ep-61},
};


constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Past these e^z is certainly infinite or zero; between them and the true
// limits (709.78, -745.13) the scaling step overflows or underflows exactly.
constexpr double kExpOverflow = 709.8;
// Together with the upper limit this also bounds k: at -745.2, k is -137612 and the power of two
// is 2^-1076, which Pow2 can still handle after the shift by 1022 in the subnormal branch.
constexpr double kExpUnderflow = -745.2;

uint64_t Bits(double x) { return xBitsOf(x); }
double FromBits(uint64_t b) { return xDoubleOf(b); }

// 2^e for e in [-1022, 1023].
double Pow2(int32_t e) { return FromBits(static_cast<uint64_t>(e + 1023) << 52); }

// s + e = a + b exactly.
XDD TwoSum(double a, double b) {
    const double s = a + b;
    // The part of b that made it into s. Subtracting it from s gives the part of a that did, and
    // the two differences below are what rounding dropped. With a = 1 and b = 2^-60: s = 1, bb =
    // 0, e = 2^-60. Algebraically e is zero, so the expressions must be evaluated as written, each
    // step rounded to double; reassociating them destroys the result.
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// The same when |a| >= |b| (or a == 0).
XDD FastTwoSum(double a, double b) {
    // Saves three operations over TwoSum but depends on the order of the arguments. With a = 1 and
    // b = 2^60 the sum rounds to 2^60, s - a rounds to 2^60 as well, and the 1 is lost with an
    // error term of 0.
    const double s = a + b;
    return {s, b - (s - a)};
}

// p + e = a * b exactly (Dekker's product; no fused multiply-add needed).
// Valid for |a|, |b| below 2^995 and products that do not underflow.
XDD TwoProd(double a, double b) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double p = a * b;
    // Multiplying by 2^27 + 1 and subtracting back leaves the upper half of a's bits in ah and the
    // rest in al. The halves are short enough that the four partial products below are exact. This
    // multiplication is what overflows for very large arguments and sets the upper bound on them.
    const double ta = kSplit * a;
    const double ah = ta - (ta - a);
    const double al = a - ah;
    const double tb = kSplit * b;
    const double bh = tb - (tb - b);
    const double bl = b - bh;
    // The order matters: ah * bh is closest to p, so subtracting p first cancels the leading bits,
    // and the smaller partial products are then added in descending size.
    const double e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, e};
}

// Both the high and the low parts are added with TwoSum, so the result stays accurate when the
// high parts have opposite signs and largely cancel, as happens in the argument reduction of
// ExpDD. Neither argument has to be the larger one.
XDD Add(XDD a, XDD b) {
    XDD s = TwoSum(a.hi, b.hi);
    const XDD t = TwoSum(a.lo, b.lo);
    s.lo += t.hi;
    // Renormalises before t.lo is added; the second FastTwoSum then restores the bound on lo that
    // the other routines expect of their inputs.
    s = FastTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return FastTwoSum(s.hi, s.lo);
}

// The product of the two low parts is left out: each is at most about 2^-53 of its high part, so
// it would contribute about 2^-106 relative. The cross terms are themselves of the order of p.lo,
// so plain double arithmetic is enough for them.
XDD Mul(XDD a, XDD b) {
    XDD p = TwoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return FastTwoSum(p.hi, p.lo);
}

// e^(zh + zl) for |zl| <= ulp(zh), rounded to double.
double ExpDD(double zh, double zl) {
    // NaNs come back quiet (x + x), as the 32-bit x86 return through the x87
    // stack would make a signalling one anyway: the same bits everywhere.
    if (zh != zh) return zh + zh;
    // Both limits have to be tested before k is computed, since converting a double outside the
    // range of int32_t is undefined. They also dispose of the infinities: +inf returns here and
    // -inf gives 0 on the next line.
    if (zh > kExpOverflow) return kInf;
    if (zh < kExpUnderflow) return 0.0;

    // k = round(z * 128 / ln2); |k| < 2^18, so k * kLn2By128A is exact.
    const double t = zh * k128ByLn2;
    // The cast truncates toward zero, so half is added with the sign of t to get the nearest
    // integer. For z = 1, t is about 184.66 and k = 185, which leaves r of about -0.001814.
    const int32_t k = static_cast<int32_t>(t < 0.0 ? t - 0.5 : t + 0.5);
    const double kd = static_cast<double>(k);
    // The multiples are removed from the largest part down. The first subtraction cancels most of
    // zh, and TwoSum keeps whatever it would round away. For k = 0 nothing is subtracted and r is
    // z itself.
    XDD r = TwoSum(zh, -kd * kLn2By128A);
    r = Add(r, TwoProd(-kd, kLn2By128B));
    // The low part of the argument enters here, where it is comparable with the remaining small
    // terms. Adding it to zh beforehand would simply round it away.
    r = Add(r, TwoSum(zl, -kd * kLn2By128C));

    // e^r = sum r^n / n!, |r| <= 0.00271: terms 7..11 in double, the rest in
    // double-double (the first omitted term is below 2^-118).
    double q = kInvFactorial[11].hi;
    // Horner's scheme from the highest term down. Plain double and r.hi alone suffice because this
    // sum is still to be multiplied by r^7, which is below 2^-59, so its relative error of about
    // 2^-53 falls far under the precision of the final pair.
    for (int32_t n = 10; n >= 7; --n) q = q * r.hi + kInvFactorial[n].hi;
    XDD p = {q, 0.0};
    // Continues the same Horner evaluation down to the constant term 1, now with both parts of r,
    // because errors in these low-order terms reach the result almost undiminished.
    for (int32_t n = 6; n >= 0; --n) p = Add(Mul(p, r), kInvFactorial[n]);

    // Masking gives a remainder in 0..127 for negative k too, where the % operator would give a
    // negative index. For k = -1, j = 127 and m = -1, that is 2^(-1/128) = 2^-1 * 2^(127/128). For
    // k = 185, j = 57 and m = 1.
    const int32_t j = static_cast<int32_t>(static_cast<uint32_t>(k) & 127u);
    // k - j is a multiple of 128, so the division is exact and its truncation toward zero does not
    // matter for negative k.
    const int32_t m = (k - j) / 128;
    const XDD v = Mul(kExp2Table[j], p);  // in [0.99, 2), v.hi rounded

    // v can fall slightly below 1 when j = 0 and r is negative, so at m = -1022 the value of v
    // decides whether the result is still normal. Scaling v.hi directly in this range would round
    // a value that has already been rounded once.
    if (m < -1022 || (m == -1022 && v.hi < 1.0)) {
        // Subnormal (or zero) result: with u = v 2^(m + 1022) < 1, the sum
        // 1 + u is rounded at 2^-52, which is the subnormal spacing 2^-1074
        // once scaled back by 2^-1022.
        const double s = Pow2(m + 1022);  // m + 1022 >= -55 inside the limits
        // With v = 1 and m = -1074, s is 2^-52 and the sum is 1 + 2^-52; taking 1 away and scaling
        // by 2^-1022 gives 2^-1074, the smallest subnormal.
        const XDD w = TwoSum(1.0, v.hi * s);
        // w.lo is what the sum with 1 dropped, and v.lo * s is the part v.hi never had. Joining
        // them before the last addition lets v.lo settle a case where v.hi alone would sit exactly
        // halfway between two subnormals.
        const double rounded = w.hi + (w.lo + v.lo * s);
        // Neither step rounds: rounded lies between 1 and 2, so the difference is an exact
        // multiple of 2^-52, and that times 2^-1022 is a multiple of 2^-1074. If the sum rounded
        // to 1, the result is 0.
        return (rounded - 1.0) * Pow2(-1022);
    }
    // Normal result or overflow: two exact scalings (each factor normal).
    const int32_t m1 = m / 2;
    // One factor would not do, because m can be 1024 and Pow2 stops at 1023. For z = 709.782, k =
    // 131072, m = 1024 and v is about 0.9993: the result is finite although 2^1024 is not, and
    // 2^512 applied twice reaches it. When the result is too large, the last multiplication yields
    // infinity.
    return v.hi * Pow2(m1) * Pow2(m - m1);
}

// ln x as a double-double for finite x > 0.
XDD LogDD(double x) {
    // The sign bit is assumed clear: the shift below keeps it along with the exponent, so a
    // negative x would produce a wrong e.
    uint64_t bits = Bits(x);
    int32_t e = static_cast<int32_t>(bits >> 52) - 1023;
    if ((bits >> 52) == 0) {  // subnormal: make it normal first
        // Subnormals lack the implicit leading 1 that the extraction of m relies on. Scaling by
        // 2^54 is exact and the exponent is corrected on the next line. For x = 2^-1074 the scaled
        // value is 2^-1020, its exponent field is 3, and e = 3 - 1023 - 54 = -1074.
        bits = Bits(x * 0x1p54);
        e = static_cast<int32_t>(bits >> 52) - 1023 - 54;
    }
    const uint64_t frac = bits & ((static_cast<uint64_t>(1) << 52) - 1);
    // For x = 3, e = 1 and m = 1.5, so j = 64. m then becomes 0.75 and e becomes 2; with c about
    // 1.32987, r is about -0.0026, and 2 ln2 - 0.28508 - 0.0026 gives 1.0986.
    const int32_t j = static_cast<int32_t>(frac >> 45);
    double m = FromBits(frac | (static_cast<uint64_t>(1023) << 52));
    if (j >= 53) {  // m >= 1.414: use m / 2 in [0.707, 1)
        // Without the halving, x = 0.999 would have e = -1 and m = 1.998, and its tiny logarithm
        // would come from -ln2 + ln 1.998, losing leading digits to cancellation. Halved, it has e
        // = 0, m = 0.999 and c = 1. j is not changed, as the table's upper entries are built for
        // the halved m.
        m *= 0.5;
        ++e;
    }
    const XLogEntry &entry = kLogTable[j];
    // m c - 1 exactly: m c = p.hi + p.lo with p.hi in [0.5, 2], so p.hi - 1
    // is exact.
    const XDD pc = TwoProd(m, entry.c);
    // Normalises the pair. Where c = 1 the product is m itself and r is exactly m - 1.
    const XDD r = TwoSum(pc.hi - 1.0, pc.lo);

    // log1p(r) = sum (-1)^(n+1) r^n / n, |r| < 2^-7: terms 9..17 in double,
    // the rest in double-double.
    double q = kLog1pCoeff[17].hi;
    // These terms carry a factor r^8 relative to the leading one, less than 2^-56, so the rounding
    // errors of double arithmetic are negligible here.
    for (int32_t n = 16; n >= 9; --n) q = q * r.hi + kLog1pCoeff[n].hi;
    XDD s = {q, 0.0};
    // The loop stops at n = 1 because the series has no constant term; the remaining factor r is
    // applied by the multiplication after it. The relative accuracy is thus kept as r approaches
    // 0.
    for (int32_t n = 8; n >= 1; --n) s = Add(Mul(s, r), kLog1pCoeff[n]);
    const XDD log1p = Mul(s, r);

    // e ln2 in three parts; |e| <= 1075, so e * kLn2A is exact.
    const double ed = static_cast<double>(e);
    // For e = 0 the three ln2 terms are zero, and if c = 1 as well the sum is just log1p. That is
    // what keeps logarithms of values near 1 accurate relative to their own small size.
    XDD sum = Add(TwoProd(ed, kLn2B), {ed * kLn2A, 0.0});
    sum = Add(sum, {ed * kLn2C, 0.0});
    sum = Add(sum, entry.neg_log_c);
    return Add(sum, log1p);
}

bool IsInteger(double y) {
    const double a = y < 0.0 ? -y : y;
    // Also keeps the cast below within the range of int64_t. An infinite y ends here and counts as
    // an integer, which xPow relies on when it asks before handling infinities.
    if (a >= 0x1p52) return true;  // every double from 2^52 on is an integer
    const double t = static_cast<double>(static_cast<int64_t>(a));
    return t == a;
}

// For an integer y.
bool IsOdd(double y) {
    const double a = y < 0.0 ? -y : y;
    // From 2^53 on the spacing of doubles is at least 2, so they are even; infinity is covered
    // too. The limit is higher than in IsInteger because odd values such as 2^52 + 1 still exist
    // between the two.
    if (a >= 0x1p53) return false;
    return (static_cast<int64_t>(a) & 1) != 0;
}
}  // namespace

// The argument is exact, so its low part is zero. NaN, infinities, overflow and underflow are
// dealt with in ExpDD.
double xExp(double x) { return ExpDD(x, 0.0); }

// The tests leave LogDD with a finite positive x, which it requires. The comparison with 0.0 holds
// for -0 too, and -inf is caught by x < 0.0.
double xLog(double x) {
    if (x != x) return x + x;  // quiet, as in ExpDD
    if (x == 0.0) return -kInf;
    if (x < 0.0) return kNaN;
    if (x == kInf) return kInf;
    return LogDD(x).hi;
}

// The order of the special cases is part of the behaviour: several conditions overlap and the
// first match decides. What remains at the end is a finite nonzero x and a finite y, where the
// sign is split off and the magnitude computed as e^(y ln|x|).
double xPow(double x, double y) {
    // Has to precede the NaN test, since NaN^0 and 1^NaN are both 1 by the C library's convention.
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x != x || y != y) return x + y;
    const double ax = x < 0.0 ? -x : x;
    // Evaluated before the zero and infinity cases because both need it for the sign of their
    // result. IsOdd expects an integer, hence the order of the two calls.
    const bool y_odd = IsInteger(y) && IsOdd(y);
    if (x == 0.0) {
        if (y < 0.0) return y_odd ? 1.0 / x : kInf;  // 1 / -0 is -inf
        // Returning x instead of 0.0 keeps the sign of the zero: (-0)^3 is -0, while (-0)^2 is +0.
        return y_odd ? x : 0.0;
    }
    if (y == kInf || y == -kInf) {
        if (ax == 1.0) return 1.0;
        // The magnitude grows without bound when a base below 1 meets -inf or a base above 1 meets
        // +inf; the equality covers both. 0.5^-inf and 2^inf give infinity, 2^-inf and 0.5^inf
        // give 0.
        return (ax < 1.0) == (y < 0.0) ? kInf : 0.0;
    }
    if (ax == kInf) {
        const double mag = y < 0.0 ? 0.0 : kInf;
        // (-inf)^3 is -inf and (-inf)^-3 is -0; for even or fractional y the result is positive.
        // Because this comes before the test for a negative base, (-inf)^0.5 gives +inf and not
        // NaN.
        return x < 0.0 && y_odd ? -mag : mag;
    }
    if (x < 0.0 && !IsInteger(y)) return kNaN;
    // Correctly rounded by IEEE arithmetic itself.
    if (y == 1.0) return x;
    if (y == 2.0) return x * x;
    if (y == -1.0) return 1.0 / x;
    // sqrt differs from pow for -0 and -inf, and both have been handled above. Negative finite x
    // has already returned NaN, as 0.5 is not an integer.
    if (y == 0.5) return std::sqrt(x);

    const bool negative = x < 0.0 && y_odd;
    const XDD l = LogDD(ax);
    double result;
    // A rounded product that only decides the range. Testing it first means that a huge y, such as
    // 2^(1e300), gets its infinity or zero without reaching the splitting in TwoProd.
    const double zh = y * l.hi;
    if (zh > kExpOverflow) {
        result = kInf;
    } else if (zh < kExpUnderflow) {
        result = 0.0;
    } else {
        // |y| < 2^64 here (|ln ax| >= 2^-54 for ax != 1), so the product
        // splits safely.
        XDD z = TwoProd(y, l.hi);
        // The absolute error of z becomes the relative error of e^z. Near z = 709 a plain double
        // is off by up to 2^-44, which would be hundreds of units in the last place of the result,
        // so the low part of the logarithm has to be carried along.
        z.lo += y * l.lo;
        // Restores the bound on the low part that ExpDD demands of its second argument.
        z = FastTwoSum(z.hi, z.lo);
        result = ExpDD(z.hi, z.lo);
    }
    // Negation is exact and also applies to the infinite and zero results: (-2)^5001 overflows to
    // -inf and (-2)^-5001 underflows to -0.
    return negative ? -result : result;
}
