placeholder boot file start_velka.boot
