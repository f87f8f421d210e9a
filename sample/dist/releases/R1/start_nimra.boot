placeholder boot file start_nimra.boot
