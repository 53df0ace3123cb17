/* A minimal host of the installed library: white balance of one grey frame. */
#include <norb.h>
#include <stdio.h>
#include <stdlib.h>

/* Fills one 176 x 144 4:2:0 frame with constant planes, opens an instance, processes the frame in
   place, releases the instance and prints the three codes in hex. When init fails, process and
   release are skipped and take over its code. The exit status is success only if all three codes
   are XERROR_NONE and the handle is null again. */
int main(void) {
    enum { W = 176, H = 144 };
    static uint8_t y[W * H], u[W * H / 4], v[W * H / 4];
    InstanceConfig config = {{W, W / 2, W / 2}, {W, W / 2, W / 2}, {H, H / 2, H / 2}};
    InstanceHandle *hd = NULL;
    FrameBuffer frame = {NORB_COLOR_SPACE_YUV420P, {y, u, v}, {W, W / 2, W / 2}, {W, W / 2, W / 2}, {H, H / 2, H / 2}};
    ProcessParam param = {NORB_FUNC_TYPE_WB, {0, 0, W, H}, 0, 3, 3};
    uint32_t init, run, release;
    int i;
    for (i = 0; i < W * H; ++i) y[i] = 128;
    for (i = 0; i < W * H / 4; ++i) {
        u[i] = 120;
        v[i] = 136;
    }
    init = NORB_Init(&hd, &config);
    run = init == XERROR_NONE ? NORB_Process(hd, &param, &frame) : init;
    release = init == XERROR_NONE ? NORB_Release(&hd) : init;
    printf("init %08X process %08X release %08X\n", init, run, release);
    return init == XERROR_NONE && run == XERROR_NONE && release == XERROR_NONE && hd == NULL ? EXIT_SUCCESS
                                                                                             : EXIT_FAILURE;
}
