-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"density","name":"Density","param_type":{"type":"Float","config":{"default":1,"min":0.3,"max":3,"step":0.1}},"automatable":true}]
-- 2D: concentric ripples from the centre

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_density = param_density or 1

-- Plane position of LED i around the centre, -0.5 to 0.5.
local function centred(i)
  return pos_x(i) - 0.5, pos_y(i) - 0.5
end

function render()
  for i = 0, led_count - 1 do
    local x, y = centred(i)
    local d = sqrt(x * x + y * y)
    local wave = 0.5 + 0.5 * sin(d * param_density * 30 - time * param_speed * 6)
    local value = wave * wave * (1 - 0.6 * clamp(d * 1.2, 0, 1))
    set_led_hsv(i, 200 + 40 * wave, 0.8, value)
  end
end
